// The module's answer to which build of the inner loops runs: the widest the
// processor supports.

#include "core/vectors.hpp"

namespace kv {

bool wide_vectors() {
    return processor_has_avx2_fma();
}

}  // namespace kv
