// Denormal safety for state that decays from sample to sample.
#pragma once

#include <cmath>
#include <limits>

#include "core/pd.hpp"

namespace kv {

// A float result too small to be normal becomes a zero of its sign: what x86
// Pd's flush-to-zero makes of it already, so results there do not change. A
// feedback state that dies away otherwise crawls through subnormal values
// (and may stay there, as rounding stops shrinking it), which many processors
// compute dozens of times slower; on hosts that do not flush, a quiet tail
// would cost more than a loud signal. Zeros, normal values, infinities and
// NaN pass unchanged. Written as a select so that loops calling it vectorise.
inline t_float flush_subnormal(t_float v) {
    return std::fabs(v) < std::numeric_limits<t_float>::min() ? std::copysign(0.0f, v) : v;
}

}  // namespace kv
