// The phase splitter and the quadrature oscillator of core/phase_pair.hpp:
// the half-band's closed-form coefficients, each layout of the splitter
// against a plain double model of the same recursion, and the oscillator
// against the library's sine and cosine.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "core/phase_pair.hpp"
#include "tests/signals.hpp"

// The oscillator's vectors are inlined where they are used; no call passes one.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using kv::PhaseSplitter;
constexpr double pi = std::numbers::pi;

// The mirror sideband of a single-sideband shift built on the pair, in dB
// under the wanted one, at `hz`: from the two branches' responses, B/A =
// -j when the split is exact.
double mirror_db(const PhaseSplitter::Coefficients &c, double rate, double hz) {
    const double w = 2 * pi * hz / rate;
    const std::complex<double> z2 = std::polar(1.0, -2 * w), z1 = std::polar(1.0, -w);
    std::complex<double> a = 1, b = z1;
    for (int i = 0; i < PhaseSplitter::sections; i++) {
        a *= (c.lanes[i][0] - z2) / (1.0 - c.lanes[i][0] * z2);
        b *= (c.lanes[i][2] - z2) / (1.0 - c.lanes[i][2] * z2);
    }
    const std::complex<double> r = b / a, j(0, 1);
    return 20 * std::log10(std::abs(1.0 + j * r) / std::abs(1.0 - j * r));
}

TEST(PhaseSplitter, CoefficientsRiseWithinZeroToOne) {
    for (double rate : {8000.0, 44100.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        const auto c = PhaseSplitter::design(rate, 20);
        double last = 0;
        for (int i = 0; i < PhaseSplitter::sections; i++)
            for (int branch : {0, 2}) {
                const double value = c.lanes[i][branch];
                EXPECT_GT(value, last);
                EXPECT_LT(value, 1.0);
                EXPECT_EQ(value, c.lanes[i][branch + 1]);
                last = value;
            }
    }
}

// The split's accuracy over the band: at least 90 dB from 20 Hz to 20 Hz
// below half the rate up to 96 kHz, 84 dB at 176.4 and 192 kHz; outside the
// band it falls away (at 10 Hz it is far from clean).
TEST(PhaseSplitter, HoldsNinetyDegreesOverTheBand) {
    struct Case {
        double rate, floor_db;
    };
    for (const Case &k : {Case{44100, 90}, {48000, 90}, {88200, 90}, {96000, 90},
                          {176400, 84}, {192000, 84}}) {
        SCOPED_TRACE(k.rate);
        const auto c = PhaseSplitter::design(k.rate, 20);
        double worst = 1e9;
        for (double hz = 20; hz <= k.rate / 2 - 20; hz *= 1.01) worst = std::min(worst, mirror_db(c, k.rate, hz));
        worst = std::min(worst, mirror_db(c, k.rate, k.rate / 2 - 20));
        EXPECT_GE(worst, k.floor_db);
        EXPECT_LT(mirror_db(c, k.rate, 10), 50);
    }
}

// The recursion as written down, y[n] = c (x[n] + y[n-2]) - x[n-2] per
// section, branch B fed x[n-1], in plain doubles over whole signals.
void model(const PhaseSplitter::Coefficients &c, const std::vector<double> &x,
           std::vector<double> &a, std::vector<double> &b) {
    std::vector<double> va(x), vb(x.size());
    for (std::size_t n = 1; n < x.size(); n++) vb[n] = x[n - 1];
    for (int i = 0; i < PhaseSplitter::sections; i++)
        for (auto [v, k] : {std::pair{&va, c.lanes[i][0]}, {&vb, c.lanes[i][2]}}) {
            std::vector<double> y(v->size());
            for (std::size_t n = 0; n < v->size(); n++) {
                const double two_back_in = n >= 2 ? (*v)[n - 2] : 0, two_back_out = n >= 2 ? y[n - 2] : 0;
                y[n] = k * ((*v)[n] + two_back_out) - two_back_in;
            }
            *v = y;
        }
    a = va;
    b = vb;
}

using Layout = void (*)(const PhaseSplitter::Coefficients &, PhaseSplitter::State &,
                        const double *, int, double *, double *);

void plain_layout(const PhaseSplitter::Coefficients &c, PhaseSplitter::State &s, const double *x,
                  int n, double *a, double *b) {
    PhaseSplitter::plain(c, s, x, n, a, b);
}
void pair_layout(const PhaseSplitter::Coefficients &c, PhaseSplitter::State &s, const double *x,
                 int n, double *a, double *b) {
    kv::BaselineSplit::run(c, s, x, n, a, b);
}
void widest_layout(const PhaseSplitter::Coefficients &c, PhaseSplitter::State &s,
                   const double *x, int n, double *a, double *b) {
    kv::WidestSplit::run(c, s, x, n, a, b);
}

// Every layout the processor can run, over calls of many lengths (0, 1,
// odd, even), against the model: the plain and the two-lane layouts compute
// exactly the model's operations, so they give its bits; the AVX2 layout
// fuses a product and a difference per section, within 1e-13 of the signal.
TEST(PhaseSplitter, EveryLayoutComputesTheModel) {
    const auto c = PhaseSplitter::design(44100, 20);
    std::vector<double> x;
    for (auto v : signals::noise(4000, 3)) x.push_back(v);
    x[1000] = 1e-300;  // far below the signal: no layout may lose it differently
    std::vector<double> ma, mb;
    model(c, x, ma, mb);
    struct Case {
        const char *name;
        Layout run;
        bool exact, wide;
    };
    for (const Case &k : {Case{"plain", plain_layout, true, false},
                          {"two lanes", pair_layout, true, false},
                          {"widest", widest_layout, !kv::processor_has_avx2_fma(), true}}) {
        SCOPED_TRACE(k.name);
        if (k.wide && !kv::processor_has_avx2_fma()) {
            std::printf("[ NOT RUN  ] %s: the processor lacks AVX2 or FMA\n", k.name);
            continue;
        }
        PhaseSplitter::State s{};
        std::vector<double> window(x.size() + 1), a(x.size()), b(x.size());
        const int lengths[] = {0, 1, 2, 7, 64, 0, 63, 1, 128, 33};
        std::size_t at = 0;
        for (int call = 0; at < x.size(); call++) {
            const int n = std::min<int>(lengths[call % 10], static_cast<int>(x.size() - at));
            // Each call gets the input before its first at x[-1].
            window[at] = PhaseSplitter::previous_input(s);
            for (int j = 0; j < n; j++) window[at + 1 + j] = x[at + j];
            k.run(c, s, window.data() + at + 1, n, a.data() + at, b.data() + at);
            at += n;
        }
        double worst = 0;
        for (std::size_t n = 0; n < x.size(); n++) {
            if (k.exact) {
                ASSERT_EQ(a[n], ma[n]) << n;
                ASSERT_EQ(b[n], mb[n]) << n;
            }
            worst = std::max({worst, std::fabs(a[n] - ma[n]), std::fabs(b[n] - mb[n])});
        }
        EXPECT_LT(worst, 1e-13);
    }
}

TEST(PhaseSplitter, TellsAStateGoneNonFinite) {
    PhaseSplitter::State s{};
    EXPECT_TRUE(PhaseSplitter::finite(s));
    s.history[3][2] = 1e308;
    EXPECT_TRUE(PhaseSplitter::finite(s));
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        PhaseSplitter::State t = s;
        t.history[9][3] = bad;
        EXPECT_FALSE(PhaseSplitter::finite(t));
    }
}

// Sine and cosine within 2e-9 of the library's over phases of either sign,
// small and large, and every quarter's edges; the four-lane loop gives the
// scalar's bits.
TEST(Quadrature, MatchesTheSineAndCosine) {
    using four = double __attribute__((vector_size(32)));
    using four_bits = std::uint64_t __attribute__((vector_size(32)));
    double worst = 0;
    for (int i = -40000; i <= 40000; i++) {
        const double phase = i / 8192.0 + (i % 7) * 1e-5 + (i % 3 == 0 ? 1000.0 : 0.0);
        double s, c;
        kv::Quadrature::at<double, std::uint64_t>(phase, &s, &c);
        worst = std::max({worst, std::fabs(s - std::sin(2 * pi * phase)),
                          std::fabs(c - std::cos(2 * pi * phase))});
        four vs, vc;
        kv::Quadrature::at<four, four_bits>(four{phase, phase, phase, phase}, &vs, &vc);
        ASSERT_EQ(vs[2], s) << phase;
        ASSERT_EQ(vc[3], c) << phase;
    }
    EXPECT_LT(worst, 2e-9);
}

// The outlets against the formula with the library's sine and cosine, at
// a steady shift (the turned oscillator) and while gliding (a polynomial per
// sample), for stretches of every length up to a chunk and from any first
// sample: within the oscillator's 2e-9 for each branch, in doubles.
TEST(ShiftOutputs, AreTheBranchesTurnedByTheOscillator) {
    std::vector<double> a(64), b(64);
    for (int j = 0; j < 64; j++) {
        a[j] = std::cos(0.3 * j) * 0.9;
        b[j] = std::sin(0.3 * j + 0.1) * 0.8;
    }
    for (const kv::ShiftGlide glide : {kv::ShiftGlide::of(0.3, 1000, 0, 1 / 44100.0),
                                       kv::ShiftGlide::of(0.99, -9999, 0, 1 / 48000.0),
                                       kv::ShiftGlide::of(0.5, 100, 1.5, 1 / 44100.0),
                                       kv::ShiftGlide::of(0.0, 0, 0, 1 / 44100.0),
                                       kv::ShiftGlide::of(0.2, 10000, 0, 1e30)}) {
        for (int count : {0, 1, 3, 4, 5, 17, 64})
            for (int first : {0, 64, 4000}) {
                SCOPED_TRACE(std::to_string(glide.advance) + " " + std::to_string(count) + " " +
                             std::to_string(first));
                std::vector<double> down(64, 7), up(64, 7);
                kv::shift_outputs(glide, first, count, a.data(), b.data(), down.data(), up.data());
                for (int j = 0; j < count; j++) {
                    const double angle = 2 * pi * glide.phase_at(first + j);
                    EXPECT_NEAR(down[j], a[j] * std::cos(angle) + b[j] * std::sin(angle), 4e-9);
                    EXPECT_NEAR(up[j], a[j] * std::cos(angle) - b[j] * std::sin(angle), 4e-9);
                }
                for (int j = count; j < 64; j++) EXPECT_EQ(down[j], 7);
            }
    }
}

}  // namespace
