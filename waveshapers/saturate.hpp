// The cubic sigmoid that bends kv_saturate~'s samples above its threshold.
#pragma once

#include <cmath>

#include "core/pd.hpp"

namespace kv {

// c(x) = x(1.5 - 0.5x^2) inside +-1, +-1 outside: odd, slope 1.5 at 0 and 0
// at +-1. The value is returned in double and not rounded: the caller scales
// it by the headroom and adds the threshold before the one rounding to float.
// Only |x| >= 1 takes the flat branch, so a NaN goes through the polynomial.
// Both branches are formed and one is selected, so that a loop calling it
// has no branch and vectorises. Every test is made on the widened value,
// which orders as the float does, so that a vectorised loop keeps all its
// lanes in double.
inline double saturate_sigmoid(t_float x) {
    const double v = x;
    // Where the flat branch is taken, v is neither 0 nor NaN, so its sign
    // bit says whether it lies above 0.
    const double flat = std::copysign(1.0, v);
    const double cubic = v * (1.5 - 0.5 * v * v);
    return std::fabs(v) >= 1.0 ? flat : cubic;
}

}  // namespace kv
