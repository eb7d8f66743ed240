// The two conversions every class shares: the creation-argument default rule
// and a float-to-integer truncation that is defined for every input.
#pragma once

#include <cstdint>

#include "core/pd.hpp"

namespace kv {

// An omitted A_DEFFLOAT arrives as 0 and cannot be told from a typed 0, so a
// creation argument of +0, -0 or NaN (neither below nor above 0) counts as not
// given and the class's default is stored. A default of 0 stores +0.
constexpr t_float arg_or_default(t_floatarg arg, t_float fallback) {
    const t_float value = static_cast<t_float>(arg);
    return (value < 0.0f || value > 0.0f) ? value : fallback;
}

// Truncation toward zero to a 32-bit signed integer. A plain cast is undefined
// for NaN and for values outside the integer range; here NaN gives 0 and
// everything beyond the range saturates to its end. Written as selects so that
// loops calling it still vectorise.
constexpr std::int32_t to_int32(double value) {
    constexpr double lowest = -2147483648.0;
    constexpr double highest = 2147483647.0;
    value = (value == value) ? value : 0.0;
    value = (value > lowest) ? value : lowest;
    value = (value < highest) ? value : highest;
    return static_cast<std::int32_t>(value);
}

// An integer widened to double, 0 as +0. Where the processor can truncate in
// floating point (SSE4.1 and up), GCC folds a truncation to an integer
// followed by this widening into one truncation instruction, which gives -0
// for values in (-1, 0): the integer has no sign, and the select keeps its +0.
constexpr double widened(std::int32_t i) {
    return i == 0 ? 0.0 : static_cast<double>(i);
}

}  // namespace kv
