// Small builders of input and expected signals, shared by the perform-level
// and the real-host tests (both hold samples as std::vector<Sample>). Sample
// is the sample type of the build under test: float for pd, double for pd64
// (built with PD_FLOATSIZE=64).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <type_traits>
#include <vector>

#ifndef PD_FLOATSIZE
#define PD_FLOATSIZE 32
#endif

namespace signals {

using Sample = std::conditional_t<PD_FLOATSIZE == 64, double, float>;
using Signal = std::vector<Sample>;

// A subnormal sample, for what the host's flush-to-zero does to one: 1e-40
// is subnormal as a float, a double needs 1e-310.
inline constexpr Sample subnormal = PD_FLOATSIZE == 64 ? Sample(1e-310) : Sample(1e-40f);

// `pattern` repeated up to `count` samples.
inline Signal repeated(const Signal &pattern, std::size_t count) {
    Signal out;
    while (out.size() < count) out.push_back(pattern[out.size() % pattern.size()]);
    return out;
}

// The parts one after the other.
inline Signal joined(std::initializer_list<Signal> parts) {
    Signal all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// `count` samples from `first` on, each `ratio` times the one before: the
// product taken in double and rounded to a float, as a one-pole filter with
// pole `ratio` decays while its input stands still.
inline Signal decay(Sample first, Sample ratio, std::size_t count) {
    Signal out{first};
    while (out.size() < count)
        out.push_back(static_cast<Sample>(static_cast<double>(ratio) * out.back()));
    return out;
}

// The same decay where x86 Pd's flush-to-zero acts: the first value too
// small to be a normal sample comes out as a zero, and a one-pole filter
// whose input stands at 0 then rests at +0. With float samples that first
// zero keeps its sign: the value is formed in double and flushed as it is
// rounded to a float. In pd64 the flush acts on the double product of the
// pole and the last output itself, which comes out as a zero of its sign,
// and that plus the input's +0 is +0: the first zero has no sign.
inline Signal decay_to_zero(Sample first, Sample ratio, std::size_t count) {
    Signal out = decay(first, ratio, count);
    for (std::size_t t = 0; t < out.size(); t++)
        if (std::fpclassify(out[t]) == FP_SUBNORMAL) {
            out[t] = PD_FLOATSIZE == 64 ? Sample{0} : std::copysign(Sample{0}, out[t]);
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(t) + 1, out.end(), Sample{0});
            break;
        }
    return out;
}

// A cosine of `cycles` periods per sample, as samples.
inline Signal cosine(std::size_t count, double cycles, double amplitude = 1) {
    Signal signal(count);
    for (std::size_t t = 0; t < count; t++)
        signal[t] = static_cast<Sample>(
            amplitude * std::cos(2 * std::numbers::pi * cycles * static_cast<double>(t)));
    return signal;
}

// A reproducible noise in -1..1, different for every seed: floats with 24
// significant bits at most, the same values in both builds.
inline Signal noise(std::size_t count, unsigned seed) {
    Signal signal(count);
    std::uint32_t state = 2654435761u * (seed + 1);
    for (auto &sample : signal) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;
    }
    return signal;
}

// The first `count` samples of `s` (all of it where it is shorter).
inline Signal cut(const Signal &s, std::size_t count) {
    return Signal(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(count, s.size())));
}

// Whether two signals hold the same samples, bit for bit.
inline bool same_bits(const Signal &a, const Signal &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

// The largest difference between neighbouring samples from index `from` on:
// how large a click is.
inline double largest_step(const Signal &s, std::size_t from = 1) {
    double most = 0;
    for (std::size_t t = std::max<std::size_t>(from, 1); t < s.size(); t++)
        most = std::max(most, std::fabs(static_cast<double>(s[t]) - s[t - 1]));
    return most;
}

}  // namespace signals
