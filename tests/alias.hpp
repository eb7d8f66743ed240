// What a listener hears of an alias-suppressed shaper, measured the same way
// at perform level and in the real host: the alias left in its output, the
// levels of its harmonics, its delay.
//
// The test signal: one second of a sine of amplitude 2 in the build's
// samples. Its spectrum: a Hann window over the part after 0.1 s (the
// filters' start and the mode's crossfade left out), zero-padded to a power
// of two. Alias: the energy of every bin farther than 30 Hz from a harmonic
// k f0 (k = 0, 1, ... while k f0 <= sr / 2), relative to the whole output's.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "tests/signals.hpp"

namespace alias {

using signals::Sample;
using signals::Signal;

// `seconds` of a sine of `frequency` Hz and `amplitude`, each sample formed
// in double and rounded once.
inline Signal sine(double frequency, double sr, double amplitude = 2, double seconds = 1) {
    const auto count = static_cast<std::size_t>(std::lround(seconds * sr));
    Signal out(count);
    for (std::size_t t = 0; t < count; t++)
        out[t] = static_cast<Sample>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(t) / sr));
    return out;
}

// In-place radix-2 FFT of a power-of-two length.
inline void fft(std::vector<std::complex<double>> &a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; i++) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; k++) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

// The power of each bin from 0 to sr / 2, and the bins' spacing in Hz.
struct Spectrum {
    std::vector<double> power;
    double bin_hz;
    double total() const {
        double sum = 0;
        for (double p : power) sum += p;
        return sum;
    }
};

inline Spectrum spectrum(const Signal &out, double sr, double skip_seconds = 0.1) {
    const auto start = static_cast<std::size_t>(std::lround(skip_seconds * sr));
    const std::size_t count = out.size() > start ? out.size() - start : 0;
    std::size_t size = 1;
    while (size < count) size <<= 1;
    std::vector<std::complex<double>> a(size);
    for (std::size_t t = 0; t < count; t++) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(t) /
                                                 static_cast<double>(count - 1));
        a[t] = hann * static_cast<double>(out[start + t]);
    }
    fft(a);
    Spectrum s{std::vector<double>(size / 2 + 1), sr / static_cast<double>(size)};
    for (std::size_t k = 0; k <= size / 2; k++)
        s.power[k] = std::norm(a[k]) * (k == 0 || k == size / 2 ? 1 : 2);
    return s;
}

inline double db(double ratio) {
    return 10 * std::log10(ratio);
}

inline constexpr double guard_hz = 30;

// Whether a bin's frequency lies within the guard of a harmonic of f0.
inline bool near_harmonic(double hz, double f0, double sr) {
    const double k = std::round(hz / f0);
    return k * f0 <= sr / 2 + guard_hz && std::fabs(hz - k * f0) <= guard_hz;
}

// The alias of an output, in dB relative to its whole energy, over the bins
// up to `below` Hz (all of them by default).
inline double alias_db(const Signal &out, double f0, double sr, double below = 1e300) {
    const Spectrum s = spectrum(out, sr);
    double alias = 0;
    for (std::size_t k = 0; k < s.power.size(); k++) {
        const double hz = static_cast<double>(k) * s.bin_hz;
        if (hz < below && !near_harmonic(hz, f0, sr)) alias += s.power[k];
    }
    return db(alias / s.total());
}

// The level of harmonic k (k f0 <= sr / 2), in dB relative to the whole
// output: the energy of the bins within the guard around it.
inline std::vector<double> harmonics_db(const Signal &out, double f0, double sr, double up_to) {
    const Spectrum s = spectrum(out, sr);
    const double total = s.total();
    std::vector<double> levels;
    for (int k = 1; k * f0 <= up_to; k++) {
        double energy = 0;
        for (std::size_t b = 0; b < s.power.size(); b++)
            if (std::fabs(static_cast<double>(b) * s.bin_hz - k * f0) <= guard_hz)
                energy += s.power[b];
        levels.push_back(db(energy / total));
    }
    return levels;
}

// The component of `hz` in signal[start, start + count), as a phasor.
inline std::complex<double> phasor(const Signal &signal, std::size_t start, std::size_t count,
                                   double hz, double sr) {
    std::complex<double> sum = 0;
    for (std::size_t t = 0; t < count; t++)
        sum += static_cast<double>(signal[start + t]) *
               std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(t) / sr);
    return 2.0 * sum / static_cast<double>(count);
}

// The delay of `out` behind `in`, in samples, at a frequency `hz` that both
// carry, from its phase over the part after 0.1 s (choose hz to fit whole
// periods there: a multiple of 10/9 Hz in 1 s); and the gain.
struct Delay {
    double samples;
    double gain;
};
inline Delay delay(const Signal &in, const Signal &out, double hz, double sr) {
    const auto start = static_cast<std::size_t>(std::lround(0.1 * sr));
    const std::size_t count = out.size() - start;
    const std::complex<double> a = phasor(in, start, count, hz, sr);
    const std::complex<double> b = phasor(out, start, count, hz, sr);
    double turn = std::arg(a) - std::arg(b);
    while (turn < 0) turn += 2 * std::numbers::pi;
    return {turn / (2 * std::numbers::pi * hz / sr), std::abs(b) / std::abs(a)};
}

// Two sines through an object of two inputs (the chopper: a signal and its
// control): every component f0 + k * f1 for whole k (folded to positive, up
// to sr / 2) is wanted, the rest is alias.
inline std::vector<double> two_tone_components(double f0, double f1, double sr) {
    std::vector<double> hz;
    for (int k = -1000; k <= 1000; k++) {
        const double v = std::fabs(f0 + k * f1);
        if (v <= sr / 2) hz.push_back(v);
    }
    return hz;
}

// The alias of such an output, as alias_db gives it for one sine.
inline double two_tone_alias_db(const Signal &out, double f0, double f1, double sr, double below) {
    const Spectrum s = spectrum(out, sr);
    const auto hz = two_tone_components(f0, f1, sr);
    double alias = 0;
    for (std::size_t b = 0; b < s.power.size(); b++) {
        const double at = static_cast<double>(b) * s.bin_hz;
        bool near = false;
        for (const double h : hz) near = near || std::fabs(at - h) <= guard_hz;
        if (at < below && !near) alias += s.power[b];
    }
    return db(alias / s.total());
}

// The level of each such component up to `up_to` Hz, in dB of the whole output.
inline std::vector<double> two_tone_db(const Signal &out, double f0, double f1, double sr,
                                         double up_to) {
    const Spectrum s = spectrum(out, sr);
    std::vector<double> levels;
    for (const double h : two_tone_components(f0, f1, sr)) {
        if (h > up_to) continue;
        double energy = 0;
        for (std::size_t b = 0; b < s.power.size(); b++)
            if (std::fabs(static_cast<double>(b) * s.bin_hz - h) <= guard_hz) energy += s.power[b];
        levels.push_back(db(energy / s.total()));
    }
    return levels;
}

}  // namespace alias
