// The module's answers to which build of the inner loops runs, the widest
// the processor supports, and how they round.

#include "core/vectors.hpp"

namespace kv {

// A module configured with KOLVANE_BASELINE_LOOPS runs the baseline build on
// every processor: for measuring it in Pd on a processor that has AVX2.
bool wide_vectors() {
#if defined(KV_BASELINE_LOOPS)
    return false;
#else
    return processor_has_avx2_fma();
#endif
}

bool split_rounding() {
    return processor_converts_on_one_pipe();
}

}  // namespace kv
