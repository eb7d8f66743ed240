// The antialias mode's one routine that is not a template.

#include "core/antialias.hpp"

namespace kv::aa {

// Run by the mode's clock after a block in which the mode was off again:
// the rebuilt chain holds the class's exact perform routine.
void rebuild_dsp(void *) {
    canvas_update_dsp();
}

}  // namespace kv::aa
