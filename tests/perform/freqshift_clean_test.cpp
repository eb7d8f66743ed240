// kv_freqshift~'s clean mode at perform level: the mirror sideband and the
// wanted level over the band at every common rate, on every inner loop the
// processor can run; through-zero shifts; recovery from non-finite input;
// "clear"; and the default design untouched by the message.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "core/phase_pair.hpp"
#include "core/vectors.hpp"
#include "tests/measure.hpp"
#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

// The oscillator's vectors are inlined where they are used; no call passes one.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using stub::Object;
using stub::Signal;

constexpr double pi = std::numbers::pi;

std::unique_ptr<Object> clean(t_float shift) {
    auto object = std::make_unique<Object>("kv_freqshift~", std::vector<t_float>{shift});
    object->message("clean", {stub::float_atom(1)});
    return object;
}

// Components spaced so that no wanted or mirror line of one falls on
// another's, for shifts of 100 and 1000 Hz either way: all multiples of
// 10 Hz, so that a window of a tenth of a second holds whole periods of all.
const double tones[] = {20, 50, 700, 2000, 5000, 10000, 15000, 19000, 20000};
constexpr double tone_level = 0.1;

Signal multitone(double rate, std::size_t count) {
    Signal s(count);
    for (std::size_t t = 0; t < count; t++) {
        double v = 0;
        for (double hz : tones) v += tone_level * std::cos(2 * pi * hz * t / rate);
        s[t] = static_cast<t_sample>(v);
    }
    return s;
}

// After `settle` seconds, over a window of a tenth of a second: each tone's
// wanted line within 0.1 dB of its level and its mirror `floor_db` under it,
// on both outlets (left shifted by -shift, right by +shift).
void expect_clean_shift(double rate, double shift, double floor_db) {
    const std::size_t settle = static_cast<std::size_t>(rate * 0.6), window = static_cast<std::size_t>(rate / 10);
    auto object = clean(static_cast<t_float>(shift));
    const auto out = stub::run(*object, {stub::padded(multitone(rate, settle + window), 64)}, 64, stub::Layout::separate(),
                               static_cast<t_float>(rate));
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k == 0 ? "left" : "right");
        const double direction = k == 0 ? -shift : shift;
        for (double hz : tones) {
            SCOPED_TRACE(hz);
            const double wanted = measure::level(out[k], settle, window, std::fabs(hz + direction) / rate);
            const double mirror = measure::level(out[k], settle, window, std::fabs(hz - direction) / rate);
            EXPECT_NEAR(20 * std::log10(wanted / tone_level), 0, 0.1);
            EXPECT_GE(20 * std::log10(wanted / mirror), floor_db);
        }
    }
}

// The inner loops of the class: the AVX2 build where the processor has it,
// and the baseline build.
template <class Check>
void on_every_build(const Check &check) {
    struct Restore {
        ~Restore() { stub::default_inner_loops(); }
    } restore;
    for (bool wide : {true, false}) {
        if (wide && !kv::processor_has_avx2_fma()) {
            std::printf("[ NOT RUN  ] AVX2 build: the processor lacks AVX2 or FMA\n");
            continue;
        }
        SCOPED_TRACE(wide ? "AVX2 build" : "baseline build");
        stub::choose_inner_loops({.wide = wide, .split = false});
        check();
    }
}

TEST(FreqshiftClean, MirrorFarDownAndWantedAtUnityOverTheBand) {
    struct Case {
        double rate, floor_db;
    };
    on_every_build([] {
        for (const Case &c : {Case{44100, 90}, {48000, 90}, {88200, 90}, {96000, 90},
                              {176400, 84}, {192000, 84}})
            for (double shift : {100.0, 1000.0, -1000.0}) {
                SCOPED_TRACE(std::to_string(c.rate) + " Hz, shift " + std::to_string(shift));
                expect_clean_shift(c.rate, shift, c.floor_db);
            }
    });
}

// Outputs over blocks of 1, 15 and 64 and with either outlet on the input's
// vector: the same signal, to float rounding (the AVX2 build fuses
// differently for a lone sample than for a pair). At a steady shift: a
// glide spreads over the call's samples, and so differs by block length.
TEST(FreqshiftClean, BlockLengthsAndSharedVectorsGiveTheSameSignal) {
    const Signal input = [] {
        Signal s = signals::noise(64 * 15, 5);
        for (auto &v : s) v *= 0.5f;
        return s;
    }();
    on_every_build([&] {
        const auto reference = stub::run(*clean(0), {input}, 64);
        for (int n : {1, 15, 64})
            for (const auto &layout : {stub::Layout::separate(), stub::Layout{{0}, "left on input"},
                                       stub::Layout{{-1, 0}, "right on input"}}) {
                SCOPED_TRACE(std::to_string(n) + " " + layout.name);
                auto object = clean(0);
                stub::set_block_size(n);
                const auto out = stub::run(*object, {input}, n, layout);
                stub::set_block_size(64);
                for (int k = 0; k < 2; k++)
                    for (std::size_t t = 0; t < input.size(); t++)
                        ASSERT_NEAR(out[k][t], reference[k][t], 1e-6) << k << " " << t;
            }
        // A block of no samples touches nothing.
        auto object = clean(300);
        Signal none(1, 12345.0f);
        object->dsp({none.data(), none.data(), none.data()}, 0);
        object->perform();
        EXPECT_EQ(none[0], 12345.0f);
    });
}

// Without the message, after "clean 0", after on and then off, and with
// NaN: a fresh object's default output, bit for bit.
TEST(FreqshiftClean, OffIsTheDefaultBitForBit) {
    const Signal input = signals::noise(64 * 10, 9);
    for (int n : {1, 64}) {
        SCOPED_TRACE(n);
        const auto fresh = stub::run(*std::make_unique<Object>("kv_freqshift~", std::vector<t_float>{441}), {input}, n);
        for (const auto &ons : {std::vector<t_float>{0}, {1, 0}, {std::numeric_limits<t_float>::quiet_NaN()},
                                {5, -1, 0}}) {
            Object object("kv_freqshift~", {441});
            for (t_float on : ons) object.message("clean", {stub::float_atom(on)});
            const auto out = stub::run(object, {input}, n);
            EXPECT_TRUE(stub::same_bits(out[0], fresh[0]));
            EXPECT_TRUE(stub::same_bits(out[1], fresh[1]));
        }
    }
}

// A glide from +300 Hz through zero to -300 Hz and back, a block each way:
// on a full-scale cosine, no outlet jumps by more than the fastest
// frequency on it allows (the phase is continuous), and at -300 Hz the
// right outlet carries the downward shift.
TEST(FreqshiftClean, ShiftsThroughZeroContinuously) {
    constexpr double rate = 44100, hz = 1000;
    const std::size_t count = 64 * 400;
    Signal input(count);
    for (std::size_t t = 0; t < count; t++) input[t] = static_cast<t_sample>(std::cos(2 * pi * hz * t / rate));
    auto object = clean(300);
    const auto out = stub::run(*object, {input}, 64, stub::Layout::separate(), 44100, [&](std::size_t block) {
        if (block == 100) object->send(1, -300);
        if (block == 101) object->send(1, -300);
        if (block == 300) object->send(1, 300);
    });
    const double steepest = 2 * pi * (hz + 300) / rate * 1.01;
    for (int k = 0; k < 2; k++)
        for (std::size_t t = 64 * 50; t < count; t++)
            ASSERT_LE(std::fabs(out[k][t] - out[k][t - 1]), steepest) << k << " " << t;
    const std::size_t from = 64 * 200, window = 4410;
    EXPECT_NEAR(measure::level(out[1], from, window, 700 / rate), 1, 0.01);
    EXPECT_LT(measure::level(out[1], from, window, 1300 / rate), 1e-4);
    EXPECT_NEAR(measure::level(out[0], from, window, 1300 / rate), 1, 0.01);
}

// Shifts beyond +-10000 Hz play at the bounds, an infinity too, NaN at 0 Hz.
TEST(FreqshiftClean, ShiftIsClampedToTenThousandEitherWay) {
    const Signal input(64 * 10, 0.5f);
    struct Case {
        t_float shift, plays;
    };
    for (const Case &c : {Case{12000, 10000}, {-12000, -10000}, {std::numeric_limits<t_float>::infinity(), 10000},
                          {-std::numeric_limits<t_float>::infinity(), -10000},
                          {std::numeric_limits<t_float>::quiet_NaN(), 0}}) {
        SCOPED_TRACE(c.shift);
        const auto got = stub::run(*clean(c.shift), {input}, 64);
        const auto want = stub::run(*clean(c.plays == 0 ? 0.0f : c.plays), {input}, 64);
        EXPECT_TRUE(stub::same_bits(got[0], want[0]));
        EXPECT_TRUE(stub::same_bits(got[1], want[1]));
    }
}

// A NaN or an infinity in the input: the outputs are finite again within
// two blocks, and the rejection is as before once the splitter has settled.
// "clear" gives a fresh object's clean output, bit for bit.
TEST(FreqshiftClean, RecoversFromNonFiniteInputAndClears) {
    constexpr double rate = 44100;
    const std::size_t settle = 26460, window = 4410;
    for (t_sample bad : {std::numeric_limits<t_sample>::quiet_NaN(), std::numeric_limits<t_sample>::infinity()}) {
        SCOPED_TRACE(bad);
        Signal input = stub::padded(multitone(rate, 64 * 10 + settle + window), 64);
        input[64 * 3 + 5] = bad;
        const auto out = stub::run(*clean(1000), {input}, 64);
        for (int k = 0; k < 2; k++) {
            for (std::size_t t = 64 * 5; t < input.size(); t++) ASSERT_TRUE(std::isfinite(out[k][t])) << t;
            for (double hz : tones) {
                const double direction = k == 0 ? -1000 : 1000;
                const double wanted = measure::level(out[k], 64 * 10 + settle, window, std::fabs(hz + direction) / rate);
                const double mirror = measure::level(out[k], 64 * 10 + settle, window, std::fabs(hz - direction) / rate);
                EXPECT_GE(20 * std::log10(wanted / mirror), 90) << hz;
            }
        }
    }
    const Signal input = signals::noise(64 * 6, 4);
    auto used = clean(700);
    const auto first = stub::run(*used, {input}, 64);
    used->message("clear");
    const auto again = stub::run(*used, {input}, 64);
    EXPECT_TRUE(stub::same_bits(again[0], first[0]));
    EXPECT_TRUE(stub::same_bits(again[1], first[1]));
}

// Group delay of the clean outputs at 44.1 kHz, from the phase of a pair
// of close tones at shift 0: at most 1 ms above 1 kHz, 12 ms at 50 Hz.
TEST(FreqshiftClean, GroupDelay) {
    constexpr double rate = 44100;
    const std::size_t settle = 44100, window = 44100;
    struct Case {
        double hz, most_ms;
    };
    for (const Case &c : {Case{50, 12}, {1000, 1}, {5000, 1}, {15000, 1}}) {
        Signal input(stub::padded(Signal(settle + window), 64).size());
        for (std::size_t t = 0; t < input.size(); t++)
            input[t] = static_cast<t_sample>(0.4 * std::cos(2 * pi * c.hz * t / rate) + 0.4 * std::cos(2 * pi * (c.hz + 1) * t / rate));
        const auto out = stub::run(*clean(0), {input}, 64);
        const auto phase = [&](double hz) {
            std::complex<double> sum = 0, ref = 0;
            for (std::size_t t = 0; t < window; t++) {
                sum += static_cast<double>(out[1][settle + t]) * std::polar(1.0, -2 * pi * hz * (settle + t) / rate);
                ref += static_cast<double>(input[settle + t]) * std::polar(1.0, -2 * pi * hz * (settle + t) / rate);
            }
            return std::arg(sum / ref);
        };
        double difference = phase(c.hz) - phase(c.hz + 1);
        difference = std::remainder(difference, 2 * pi);
        const double ms = difference / (2 * pi) * 1000;
        std::printf("group delay at %g Hz: %.3f ms\n", c.hz, ms);
        EXPECT_GT(ms, 0);
        EXPECT_LE(ms, c.most_ms) << c.hz;
    }
}

// Absurd sample rates (a [block~] far oversampled, a host gone wrong):
// finite input gives finite output at any shift, glides included, and a NaN
// input spoils no more than the rest of its stretch of 64 samples.
TEST(FreqshiftClean, AbsurdRatesStayFiniteAndANaNSpoilsOneStretch) {
    Signal input = signals::noise(64 * 32, 8);
    for (t_float rate : std::vector<t_float>{1.0f, 1e-3f, 1e-30f, 1e30f, 3e38f, 32.0f, 8000.0f,
                                             std::numeric_limits<t_float>::infinity()}) {
        SCOPED_TRACE(rate);
        auto object = clean(9999);
        const auto out = stub::run(*object, {input}, 64, stub::Layout::separate(), rate,
                                   [&](std::size_t block) {
                                       if (block == 7) object->send(1, -9999);
                                   });
        for (int k = 0; k < 2; k++)
            for (t_sample v : out[k]) ASSERT_TRUE(std::isfinite(v));
    }
    input[64 * 3 + 10] = std::numeric_limits<t_sample>::quiet_NaN();
    stub::set_block_size(1024);
    const auto out = stub::run(*clean(500), {input}, 1024);
    stub::set_block_size(64);
    for (int k = 0; k < 2; k++)
        for (std::size_t t = 0; t < out[k].size(); t++)
            if (t < 64 * 3 + 10 || t >= 64 * 4) {
                ASSERT_TRUE(std::isfinite(out[k][t])) << t;
            }
}

// The outlets against the same design computed in doubles throughout, from
// the kernel: the 32-bit module within a float's rounding of it (so pd64,
// which keeps the doubles, within float rounding of pd), the 64-bit module
// within 1e-12. A glide in the first block, then a steady shift.
TEST(FreqshiftClean, OutletsAreTheDoubleDesignRoundedOnce) {
    constexpr double rate = 44100, shift = 300;
    constexpr int n = 64, blocks = 40;
    const Signal input = signals::noise(n * blocks, 12);
    const auto out = stub::run(*clean(static_cast<t_float>(shift)), {input}, n);
    const auto c = kv::PhaseSplitter::design(rate, 20);
    kv::PhaseSplitter::State state{};
    double phase = 0;  // the clean oscillator's, behind its reading position
    std::vector<double> window(n + 1), a(n), b(n), down(n), up(n);
    double worst = 0;
    for (int block = 0; block < blocks; block++) {
        const double start = block == 0 ? 0 : shift, inc = block == 0 ? shift / n : 0;
        const auto glide = kv::ShiftGlide::of(phase + 1.0 / 64, start, inc, 1 / rate);
        window[0] = kv::PhaseSplitter::previous_input(state);
        for (int j = 0; j < n; j++) window[j + 1] = input[block * n + j];
        kv::PhaseSplitter::plain(c, state, window.data() + 1, n, a.data(), b.data());
        kv::shift_outputs(glide, 0, n, a.data(), b.data(), down.data(), up.data());
        phase = glide.phase_after(n) - 1.0 / 64;
        if (phase < 0) phase += 1;
        for (int j = 0; j < n; j++)
            for (auto [got, want] : {std::pair{out[0][block * n + j], down[j]}, {out[1][block * n + j], up[j]}}) {
                const double error = std::fabs(got - want);
                if (kv::sample_bits == 32) {
                    ASSERT_LE(error, 0x1p-24 * std::fabs(want) + 1e-12) << block << " " << j;
                }
                worst = std::max(worst, error);
            }
    }
    EXPECT_LT(worst, kv::sample_bits == 32 ? 1e-7 : 1e-12);
}

}  // namespace
