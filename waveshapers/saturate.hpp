// The cubic sigmoid that bends kv_saturate~'s samples above its threshold.
#pragma once

#include <cmath>

namespace kv {

// c(x) = x(1.5 - 0.5x^2) inside +-1, +-1 outside: odd, slope 1.5 at 0 and 0
// at +-1. The value is returned in double and not rounded: the caller scales
// it by the headroom and adds the threshold before the one rounding to float.
// Only |x| >= 1 takes the flat branch, so a NaN goes through the polynomial.
inline double saturate_sigmoid(float x) {
    const double v = x;
    if (std::fabs(v) >= 1.0) return x > 0.0f ? 1.0 : -1.0;
    return v * (1.5 - 0.5 * v * v);
}

}  // namespace kv
