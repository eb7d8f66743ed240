// The module's answers to which build of the inner loops runs, the widest
// the processor supports, and how they round.

#include "core/vectors.hpp"

namespace kv {

bool wide_vectors() {
    return processor_has_avx2_fma();
}

bool split_rounding() {
    return processor_converts_on_one_pipe();
}

}  // namespace kv
