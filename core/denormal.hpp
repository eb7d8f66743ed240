// Denormal safety for state that decays from sample to sample.
#pragma once

#include <cmath>

#include "core/pd.hpp"

namespace kv {

// A double rounded to a sample as x86 Pd rounds it, with flush-to-zero on: a
// result smaller than the smallest normal sample becomes a zero of its sign,
// tininess judged after rounding to 24 bits, as x86 judges it. So results
// there do not change. A feedback state that dies away otherwise crawls
// through subnormal values (and may stay there, as rounding stops shrinking
// it), which many processors compute dozens of times slower: on a host that
// does not flush, a quiet tail would cost more than a loud signal. Normal
// values, zeros, infinities and NaN round as usual. The test reads the
// double, not the rounded float, so it runs beside the rounding rather than
// after it in a recursion's critical path.
inline t_float to_float_flushed(double v) {
    // Below this, rounding to 24 bits gives less than 2^-126; at it, the tie
    // goes to the even 2^-126. A double sample is not rounded, and flushes
    // below its own smallest normal value.
    constexpr double tiny = kv::sample_bits == 32 ? 0x1p-126 - 0x1p-151 : double{smallest_normal};
    const t_float rounded = static_cast<t_float>(v);
    return std::fabs(v) < tiny ? std::copysign(t_float{0}, rounded) : rounded;
}

}  // namespace kv
