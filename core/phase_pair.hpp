// A 90-degree phase splitter and a quadrature oscillator, for single-sideband
// work in double precision. Two chains of all-passes (c - z^-2) / (1 - c z^-2),
// the second fed one sample later, give outputs A and B whose phases differ
// by 90 degrees, to within a tiny error, from a few hertz above 0 to as far
// below half the rate; their gains are exactly 1. The coefficients are the
// elliptic half-band's (core/halfband.hpp) rotated by a quarter of the rate.
//
// The recursion reaches two samples back, so even and odd samples run
// independently: two samples of a branch go side by side in two lanes, and
// the AVX2 build puts both branches' pairs in one four-lane vector. Every
// layout computes the same recursion, y = c (x + y[-2]) - x[-2]: a sum, then
// a product and a difference, on the feedback path and on the way from one
// section to the next. The AVX2 build fuses the product and the difference,
// so its results differ from the others' in the last bits. Nothing here
// knows the host.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/halfband.hpp"
#include "core/vectors.hpp"

namespace kv {

// Every function that takes or returns a vector here is inlined into the
// build it belongs to, so no call passes one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct PhaseSplitter {
    // Sections per branch. Nine hold the phase error's effect, the mirror
    // sideband of a frequency shifter, at 103 dB below the wanted one from
    // 20 Hz to 20 Hz below half the rate at 44.1 kHz, 93 dB at 96 kHz and
    // 85 dB at 192 kHz; eight would give 82 dB at 96 kHz.
    static constexpr int sections = 9;

    // Per section {cA, cA, cB, cB}: branch A's coefficient for two samples,
    // then branch B's, the layout the vector loops read.
    struct Coefficients {
        double lanes[sections][4];
    };

    // What the chains remember: for each section's input, and for the last
    // section's output, {A two samples back, A one back, B two back, B one
    // back}. All 0 is silence.
    struct State {
        double history[sections + 1][4];
    };

    // The coefficients for a signal of `sample_rate` whose band runs from
    // `lowest` Hz to `lowest` below half the rate.
    static Coefficients design(double sample_rate, double lowest) {
        double rising[2 * sections];
        halfband_coefficients(lowest / sample_rate, 2 * sections, rising);
        Coefficients made;
        for (int i = 0; i < sections; i++) {
            made.lanes[i][0] = made.lanes[i][1] = rising[2 * i];
            made.lanes[i][2] = made.lanes[i][3] = rising[2 * i + 1];
        }
        return made;
    }

    // The input before the first of the next call's: branch B takes each
    // sample one later, so the vector layouts read it at x[-1].
    static double previous_input(const State &state) { return state.history[0][1]; }

    // Whether every value held is a number: a NaN or an infinity that came
    // in would otherwise circulate for ever.
    static bool finite(const State &state) {
        double zero = 0;
        for (const auto &section : state.history)
            for (double value : section) zero += value * 0.0;
        return zero == 0;
    }

    // One sample through both chains, as plain arithmetic: x the input, a
    // and b the branches' outputs. Any layout may take over after it.
    [[gnu::always_inline]] static void step(const Coefficients &c, State &s, double x, double *a,
                                           double *b) {
        double va = x, vb = s.history[0][1];
        for (int i = 0; i < sections; i++) {
            double *in = s.history[i];
            const double *out = s.history[i + 1];
            const double ya = c.lanes[i][0] * (va + out[0]) - in[0];
            const double yb = c.lanes[i][2] * (vb + out[2]) - in[2];
            in[0] = in[1];
            in[1] = va;
            in[2] = in[3];
            in[3] = vb;
            va = ya;
            vb = yb;
        }
        double *last = s.history[sections];
        last[0] = last[1];
        last[1] = va;
        last[2] = last[3];
        last[3] = vb;
        *a = va;
        *b = vb;
    }

    // `n` samples one by one: the plain version, for any processor.
    [[gnu::always_inline]] static void plain(const Coefficients &c, State &s, const double *x,
                                            int n, double *a, double *b) {
        for (int j = 0; j < n; j++) step(c, s, x[j], a + j, b + j);
    }

    // Two lanes of doubles, the layout of SSE2 and of NEON: each branch in a
    // pass of its own over the samples, two at a time, so that the
    // history's ten vectors and the loop's few stay within sixteen
    // registers. x[-1] must be previous_input(s). An odd last sample goes
    // through step().
    using two = double __attribute__((vector_size(16)));

    [[gnu::always_inline]] static void branch_in_pairs(const Coefficients &c, State &s,
                                                      int branch, const double *x, int pairs,
                                                      double *y) {
        // Unrolled in full, so that the history stays in registers.
        two h[sections + 1];
#pragma GCC unroll 16
        for (int i = 0; i <= sections; i++) __builtin_memcpy(&h[i], &s.history[i][2 * branch], 16);
        for (int p = 0; p < pairs; p++) {
            two v;
            __builtin_memcpy(&v, x + 2 * p, 16);
#pragma GCC unroll 16
            for (int i = 0; i < sections; i++) {
                const two k = {c.lanes[i][2 * branch], c.lanes[i][2 * branch]};
                const two out = k * (v + h[i + 1]) - h[i];
                h[i] = v;
                v = out;
            }
            h[sections] = v;
            __builtin_memcpy(y + 2 * p, &v, 16);
        }
#pragma GCC unroll 16
        for (int i = 0; i <= sections; i++) __builtin_memcpy(&s.history[i][2 * branch], &h[i], 16);
    }

    [[gnu::always_inline]] static void pairs(const Coefficients &c, State &s, const double *x,
                                            int n, double *a, double *b) {
        const int whole = n / 2;
        branch_in_pairs(c, s, 0, x, whole, a);
        branch_in_pairs(c, s, 1, x - 1, whole, b);
        if (n % 2) step(c, s, x[n - 1], a + n - 1, b + n - 1);
    }

#if defined(__x86_64__) || defined(__i386__)
    // AVX2 with FMA: two samples of both branches in one vector, {A x[j],
    // A x[j + 1], B x[j - 1], B x[j]}, and each section's outer product
    // and sum fused. x[-1] must be previous_input(s).
    KV_WIDE static void quads(const Coefficients &c, State &s,
                                                     const double *x, int n, double *a,
                                                     double *b) {
        __m256d h[sections + 1];
#pragma GCC unroll 16
        for (int i = 0; i <= sections; i++) h[i] = _mm256_loadu_pd(s.history[i]);
        const int whole = n / 2;
        for (int p = 0; p < whole; p++) {
            __m256d v = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(x + 2 * p)),
                                             _mm_loadu_pd(x + 2 * p - 1), 1);
#pragma GCC unroll 16
            for (int i = 0; i < sections; i++) {
                const __m256d k = _mm256_loadu_pd(c.lanes[i]);
                const __m256d out = _mm256_fmsub_pd(k, _mm256_add_pd(v, h[i + 1]), h[i]);
                h[i] = v;
                v = out;
            }
            h[sections] = v;
            _mm_storeu_pd(a + 2 * p, _mm256_castpd256_pd128(v));
            _mm_storeu_pd(b + 2 * p, _mm256_extractf128_pd(v, 1));
        }
#pragma GCC unroll 16
        for (int i = 0; i <= sections; i++) _mm256_storeu_pd(s.history[i], h[i]);
        if (n % 2) step(c, s, x[n - 1], a + n - 1, b + n - 1);
    }
#endif
};

// The layout of each build, for kv::run_widest: four lanes in the AVX2
// build, two in the baseline build and on other processors.
struct WidestSplit {
    KV_WIDE static void run(const PhaseSplitter::Coefficients &c,
                                                   PhaseSplitter::State &s, const double *x, int n,
                                                   double *a, double *b) {
#if defined(__x86_64__) || defined(__i386__)
        PhaseSplitter::quads(c, s, x, n, a, b);
#else
        PhaseSplitter::pairs(c, s, x, n, a, b);
#endif
    }
};

struct BaselineSplit {
    [[gnu::always_inline]] static void run(const PhaseSplitter::Coefficients &c,
                                           PhaseSplitter::State &s, const double *x, int n,
                                           double *a, double *b) {
        PhaseSplitter::pairs(c, s, x, n, a, b);
    }
};

// The oscillator: a phase in periods, double, and its sine and cosine by
// polynomials. The phase is folded to the nearest quarter period, within an
// eighth of a period of it, where the Taylor series of degree 9 (sine) and
// 10 (cosine) leave errors under 2e-9 (175 dB down); the quarter's number
// then swaps and negates the two.
struct Quadrature {
    static constexpr double quarter = std::numbers::pi / 2;
    // Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to the
    // nearest integer, which then sits in the sum's low bits.
    static constexpr double rounder = 0x1.8p52;

    // Sine and cosine at `phase` periods for a vector of lanes (or a double).
    template <class Lanes, class Bits>  // Bits: unsigned 64-bit lanes
    [[gnu::always_inline]] static void at(const Lanes &phase, Lanes *sine, Lanes *cosine) {
        const Lanes quarters = phase * 4.0;
        const Lanes shifted = quarters + rounder;
        const Lanes nearest = shifted - rounder;
        const Lanes d = (quarters - nearest) * quarter;
        const Lanes d2 = d * d;
        const Lanes s =
            d * (1.0 + d2 * (-1.0 / 6 + d2 * (1.0 / 120 + d2 * (-1.0 / 5040 + d2 * (1.0 / 362880)))));
        const Lanes c =
            1.0 + d2 * (-0.5 + d2 * (1.0 / 24 + d2 * (-1.0 / 720 +
                                                       d2 * (1.0 / 40320 + d2 * (-1.0 / 3628800)))));
        // The quarter's number, 0 to 3, from the sum's lowest bits: an odd
        // one swaps sine and cosine, 2 and 3 negate the sine, 1 and 2 the
        // cosine (sin(x + k pi/2) for k = 0, 1, 2, 3 is s, c, -s, -c).
        const Bits k = std::bit_cast<Bits>(shifted);
        const Bits odd = -(k & 1);
        const Bits sine_sign = (k & 2) << 62;
        const Bits cosine_sign = ((k + 1) & 2) << 62;
        const Bits sb = std::bit_cast<Bits>(s), cb = std::bit_cast<Bits>(c);
        *sine = std::bit_cast<Lanes>(((cb & odd) | (sb & ~odd)) ^ sine_sign);
        *cosine = std::bit_cast<Lanes>(((sb & odd) | (cb & ~odd)) ^ cosine_sign);
    }
};

// The glide of a shift through a block: sample j runs at `advance` + j
// `accel` periods per sample, its phase the sum of the steps before it, in
// closed form: phase + j advance + j (j - 1) / 2 accel.
struct ShiftGlide {
    double phase;    // periods at sample 0, 0 <= phase < 1
    double advance;  // periods per sample at sample 0, within -0.5..0.5
    double accel;    // change of the advance per sample, within -0.5..0.5

    // From a glide in Hz: `start` at sample 0, changing by `inc` every
    // sample, at `step` periods per sample for each Hz (1 / sample rate).
    // Whole periods per sample are taken off both rates: at every sample
    // the phase is the same up to whole periods (j (j - 1) / 2 is a whole
    // number), and it stays small enough for the oscillator's folding
    // whatever the sample rate. A rate that is not a number plays as 0.
    static ShiftGlide of(double phase, double start, double inc, double step) {
        const auto reduced = [](double rate) {
            const double whole = rate - std::nearbyint(rate);
            return whole >= -0.5 && whole <= 0.5 ? whole : 0.0;
        };
        return {phase, reduced(start * step), reduced(inc * step)};
    }

    double phase_at(double j) const { return phase + j * (advance + accel * 0.5 * (j - 1)); }

    // The phase after `n` samples, brought back within 0..1 (0 for a phase
    // that is not a number).
    double phase_after(int n) const {
        const double p = phase_at(n);
        const double wrapped = p - std::floor(p);
        return wrapped >= 0 && wrapped < 1 ? wrapped : 0.0;
    }
};

// Four lanes of an output's type.
template <class Out>
struct FourOf;
template <>
struct FourOf<float> {
    using type = float __attribute__((vector_size(16)));
};
template <>
struct FourOf<double> {
    using type = double __attribute__((vector_size(32)));
};

// The shifted outputs of `count` samples from sample `first` of the block
// on: down = A cos + B sin (shifted by -f), up = A cos - B sin (by +f),
// rounded to the output's type. Four samples a vector (two SSE2 vectors in
// the baseline build); the loop is written once for both builds.
//
// While the shift glides, every sample's sine and cosine come from its own
// phase. At a steady shift, the usual case, only the stretch's first four
// do: the next four are those turned by four samples' worth of phase, a
// complex product, and a stretch of 64 samples takes 15 such turns, whose
// roundings stay near 1e-15, far below a sample's.
template <class Out>
[[gnu::always_inline]] inline void shift_outputs(const ShiftGlide &glide, int first, int count,
                                                 const double *a, const double *b, Out *down,
                                                 Out *up) {
    using four = double __attribute__((vector_size(32)));
    using four_bits = std::uint64_t __attribute__((vector_size(32)));
    using four_out = typename FourOf<Out>::type;
    const auto put = [&](int j, const four &sine, const four &cosine) {
        four va, vb;
        __builtin_memcpy(&va, a + j, sizeof va);
        __builtin_memcpy(&vb, b + j, sizeof vb);
        const four ac = va * cosine, bs = vb * sine;
        const four_out d = __builtin_convertvector(ac + bs, four_out);
        const four_out u = __builtin_convertvector(ac - bs, four_out);
        __builtin_memcpy(down + j, &d, sizeof d);
        __builtin_memcpy(up + j, &u, sizeof u);
    };
    const auto phases = [&](int j, four *phase) {
        const double at = first + j;
        const four index = {at, at + 1, at + 2, at + 3};
        *phase = glide.phase + index * (glide.advance + glide.accel * 0.5 * (index - 1));
    };
    int j = 0;
    if (glide.accel == 0 && count >= 4) {
        four phase, sine, cosine;
        phases(0, &phase);
        Quadrature::at<four, four_bits>(phase, &sine, &cosine);
        double turn_sine, turn_cosine;
        Quadrature::at<double, std::uint64_t>(4 * glide.advance, &turn_sine, &turn_cosine);
        for (; j + 4 <= count; j += 4) {
            put(j, sine, cosine);
            const four next_cosine = cosine * turn_cosine - sine * turn_sine;
            sine = sine * turn_cosine + cosine * turn_sine;
            cosine = next_cosine;
        }
    } else {
        for (; j + 4 <= count; j += 4) {
            four phase, sine, cosine;
            phases(j, &phase);
            Quadrature::at<four, four_bits>(phase, &sine, &cosine);
            put(j, sine, cosine);
        }
    }
    for (; j < count; j++) {
        double sine, cosine;
        Quadrature::at<double, std::uint64_t>(glide.phase_at(first + j), &sine, &cosine);
        const double ac = a[j] * cosine, bs = b[j] * sine;
        down[j] = static_cast<Out>(ac + bs);
        up[j] = static_cast<Out>(ac - bs);
    }
}

#pragma GCC diagnostic pop

}  // namespace kv
