// The two-way mode switch of the threshold classes: a float field whose
// integer part picks one of two behaviours; and the switch of an opt-in mode.
#pragma once

#include "core/convert.hpp"

namespace kv {

// A mode typed at creation: +0, -0 and NaN give mode 0 (the default), and the
// value is kept within 0 to 1 (above 1 becomes 1, then below 0 becomes 0). A
// fraction survives, as 0.7 does; it works as its integer part.
constexpr t_float creation_mode(t_floatarg arg) {
    t_float mode = arg_or_default(arg, 0);
    mode = mode > 1.0f ? 1.0f : mode;
    mode = mode < 0.0f ? 0.0f : mode;
    return mode;
}

// The mode inlet stores any float unclamped, so a block works with the
// integer part, truncated toward zero: 1 or more is mode 1; 0 or less, and
// NaN, is mode 0 — the same two ends the creation clamp keeps to.
constexpr bool mode_one(t_float mode) {
    return to_int32(mode) >= 1;
}

// An opt-in mode's switch, "<mode> <float>": 0 is the default, as is NaN;
// any other value switches the mode on. A class that keeps its modes in
// perform routines of their own asks the host to rebuild the DSP chain
// (canvas_update_dsp) when the answer changes, and its DSP method picks.
constexpr bool mode_on(t_float value) {
    return value != 0 && value == value;
}

}  // namespace kv
