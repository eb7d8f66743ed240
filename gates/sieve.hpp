// The level sieve's measure of a sample: its level truncated toward zero to a
// whole tenth, and the count of tenths it is made from.
#pragma once

#include <cstdint>

#include "core/convert.hpp"

namespace kv {

// The tenfold value is formed in double, where a float times 10 is exact
// (at most 24 + 3 significant bits). Rounding it to float first would move
// values across a tenth: 0.7f lies just below 0.7, its exact tenfold value
// 6.9999998... truncates to 6, while the float product rounds up to 7. Every
// value strictly between -0.1 and 0.1 gives 0, so the tenth around zero is
// twice as wide as the others. NaN gives 0; a tenfold value beyond the 32-bit
// range saturates, so very large levels of one sign share one tenth.
constexpr std::int32_t tenth_count(t_float v) {
    return to_int32(static_cast<double>(v) * 10.0);
}

constexpr t_float truncate_to_tenths(t_float v) {
    return static_cast<t_float>(widened(tenth_count(v)) * 0.1);
}

}  // namespace kv
