// kv_decimate~: the quantiser at every bit depth and beyond its range, the
// sampling points of a block, the fresh start of every block, and the
// continuous mode that carries the phase and the held value over.

#include <gtest/gtest.h>

#include <limits>

#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

// Fresh objects with `rate` and `bits` sent to their inlets, where 0 stays 0.
stub::Maker set_to(t_float rate, t_float bits) {
    return stub::maker("kv_decimate~", {}, {rate, bits});
}

TEST(Decimate, RegistersWithTwoFloatArgumentsAndHasTheirInlets) {
    stub::expect_shape("kv_decimate~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT},
                                        .float_inlets = 2,
                                        .free_routine = true,
                                        .selectors = {"dsp", "continuous"}});
}

TEST(Decimate, CreationArgumentsGiveRateThenBits) {
    struct Case {
        std::vector<t_float> args;
        t_float rate, bits;
    };
    const Case cases[] = {
        {{}, 0.5f, 16},          {{0, 0}, 0.5f, 16},       {{-0.0f, nan}, 0.5f, 16},
        {{0.25f}, 0.25f, 16},    {{0, 8.7f}, 0.5f, 8.7f},  {{-1, -2}, -1, -2},
    };
    for (const auto &c : cases) {
        Object decimate("kv_decimate~", c.args);
        EXPECT_EQ(stub::bits(decimate.stored(1)), stub::bits(c.rate));
        EXPECT_EQ(stub::bits(decimate.stored(2)), stub::bits(c.bits));
    }
}

// The highest step count, 2^31 - 1, at 2^30 steps per unit, as a sample.
const t_sample top_of_range =
    stub::float_figure(2.0f, static_cast<t_sample>(2147483647.0 / 0x1p30));

// The same at 2^15 steps per unit.
const t_sample top_at_16 =
    stub::float_figure(65536.0f, static_cast<t_sample>(2147483647.0 / 32768));

struct Row {
    const char *what;
    t_float rate, bits;
    Signal input, expected;
};

// With a rate of 1 or more every sample is a sampling point, and with a rate
// of 0 or less (or NaN) none is, wherever the blocks begin.
const std::vector<Row> &every_sample_rows() {
    static const std::vector<Row> rows = {
        {"bits 4: eighths, truncated toward zero on both sides", 1, 4,
         {0.1f, 0.12f, 0.13f, -0.12f, -0.13f, 0.99f, 1.0f},
         {0, 0, 0.125f, 0, -0.125f, 0.875f, 1}},
        {"bits 2: halves", 1, 2, {0.3f, 0.6f, -0.3f, -0.6f, 0.49f, -0.51f},
         {0, 0.5f, 0, -0.5f, 0, -0.5f}},
        {"bits 1: whole units", 1, 1, {0.9f, 1.0f, -1.5f}, {0, 1, -1}},
        {"bits 1.5 is bits 1", 1, 1.5f, {0.9f, 1.0f, -1.5f}, {0, 1, -1}},
        {"bits 8.7 is bits 8", 1, 8.7f, {1.0f / 128, 1.0f / 256, 0.3f},
         {1.0f / 128, 0, 38.0f / 128}},
        {"bits 0 holds to one step per unit", 1, 0, {0.9f, 1.0f, -1.5f}, {0, 1, -1}},
        {"bits -5 holds to one step per unit", 1, -5, {0.9f, 1.0f, -1.5f}, {0, 1, -1}},
        {"NaN bits give one step per unit", 1, nan, {0.9f, 1.0f, -1.5f}, {0, 1, -1}},
        // 2^30 steps: the product leaves the 32-bit range at |s| = 2 and
        // saturates, the top end rounding to 2 as a float; a double keeps
        // (2^31 - 1) / 2^30.
        {"bits 31: 2^30 steps", 1, 31, {0x1p-30f, 0x1p-31f, 4.0f, -4.0f},
         {0x1p-30f, 0, top_of_range, -2.0f}},
        {"bits 32 holds to 2^30 steps", 1, 32, {0x1p-30f, 0x1p-31f, 4.0f, -4.0f},
         {0x1p-30f, 0, top_of_range, -2.0f}},
        {"bits 1e10 holds to 2^30 steps", 1, 1e10f, {0x1p-30f, 0x1p-31f}, {0x1p-30f, 0}},
        {"bits 16: out of range, infinite, NaN and signed zero inputs", 1, 16,
         {1e6f, -1e6f, inf, -inf, nan, -0.0f, 0.3f, 1e-40f},
         {top_at_16, -65536.0f, top_at_16, -65536.0f, 0, 0, 9830.0f / 32768, 0}},
        {"rate 2 samples every sample", 2, 4, {0.3f, 0.7f, -0.3f}, {0.25f, 0.625f, -0.25f}},
        {"an infinite rate samples every sample", inf, 4, {0.3f, 0.7f}, {0.25f, 0.625f}},
        {"rate 0 is silent", 0, 16, Signal(200, 0.7f), Signal(200, 0.0f)},
        {"a negative rate is silent", -1, 16, Signal(200, 0.7f), Signal(200, 0.0f)},
        {"a NaN rate is silent", nan, 16, Signal(200, 0.7f), Signal(200, 0.0f)},
    };
    return rows;
}

TEST(Decimate, QuantisesBitExactlyInEveryLayout) {
    for (const auto &row : every_sample_rows()) {
        SCOPED_TRACE(row.what);
        stub::expect_outputs(set_to(row.rate, row.bits), {row.input}, {row.expected});
    }
}

TEST(Decimate, ANegativeRateCreationArgumentStaysAndSilences) {
    stub::expect_outputs(stub::maker("kv_decimate~", {-1}, {}), {Signal(100, 0.7f)},
                         {Signal(100, 0.0f)});
}

// Below a rate of 1 the sampling points depend on the position in the block:
// `expected` is the start of every block of 64 that begins with `input`. In
// blocks of one sample the phase never reaches 1, so all is silent.
void expect_every_block(const stub::Maker &make, const Signal &input, const Signal &expected) {
    constexpr std::size_t blocks = 4;
    const Signal block = stub::padded(input, 64);
    Signal tiled;
    for (std::size_t b = 0; b < blocks; b++) tiled.insert(tiled.end(), block.begin(), block.end());
    for (const auto &layout : {stub::Layout::separate(), stub::Layout::in_place()}) {
        SCOPED_TRACE(layout.name);
        stub::run1(*make(), {}, 0, layout);
        const Signal out = stub::run1(*make(), tiled, 64, layout);
        for (std::size_t b = 0; b < blocks; b++) {
            SCOPED_TRACE("block " + std::to_string(b));
            const Signal start(out.begin() + static_cast<std::ptrdiff_t>(64 * b),
                               out.begin() + static_cast<std::ptrdiff_t>(64 * b + expected.size()));
            EXPECT_TRUE(stub::same_bits(start, expected));
        }
        const Signal one_by_one = stub::run1(*make(), tiled, 1, layout);
        EXPECT_TRUE(stub::same_bits(one_by_one, Signal(tiled.size(), 0.0f)));
    }
}

// Held value of a block whose input at index i is (i + 1) / 64, sampled at
// `points`: exact at 8 bits, since (i + 1) / 64 is a multiple of 1/128.
Signal ramp_held(const std::vector<int> &points) {
    Signal out(64, 0.0f);
    for (std::size_t p = 0; p < points.size(); p++) {
        const int end = p + 1 < points.size() ? points[p + 1] : 64;
        for (int i = points[p]; i < end; i++) out[i] = static_cast<t_float>(points[p] + 1) / 64;
    }
    return out;
}

TEST(Decimate, EveryBlockStartsFromPhaseZero) {
    Signal ramp;
    for (int i = 0; i < 64; i++) ramp.push_back(static_cast<t_float>(i + 1) / 64);
    const Row rows[] = {
        {"rate 0.5: the odd samples are the sampling points", 0.5f, 4,
         {0.3f, 0.3f, 0.7f, -0.2f, -0.7f, 0.9f}, {0, 0.25f, 0.25f, -0.125f, -0.125f, 0.875f}},
        {"rate 0.3 on a constant: silent for three samples", 0.3f, 3, Signal(64, 0.8f),
         [] {
             Signal out(64, 0.75f);
             out[0] = out[1] = out[2] = 0;
             return out;
         }()},
        // The float phase after 0.3, 0.6, 0.9 reaches 1 at the fourth sample
        // and then every third or fourth. The double phase of 0.3 as pd64
        // reads it falls just short of 1 at samples 9, 19, 29...: ten steps
        // of 0.3 in double make 3 less a rounding, and those picks come a
        // sample later.
        {"rate 0.3 samples where its phase reaches 1", t_float(0.3), 8, ramp,
         ramp_held(kv::sample_bits == 32
                       ? std::vector<int>{3, 6, 9, 13, 16, 19, 23, 26, 29, 33, 36, 39, 43, 46,
                                          49, 53, 56, 59, 63}
                       : std::vector<int>{3, 6, 10, 13, 16, 20, 23, 26, 30, 33, 36, 40, 43, 46,
                                          50, 53, 56, 60, 63})},
        // Rounded to a float at every step, the phase of 0.35 reaches 1 at
        // samples 19, 39 and 59, a sample before exact sums of 0.35f would;
        // in double it reaches 1 where those sums do.
        {"rate 0.35: the phase is a sample", t_float(0.35), 8, ramp,
         ramp_held(kv::sample_bits == 32
                       ? std::vector<int>{2, 5, 8, 11, 14, 17, 19, 22, 25, 28, 31, 34, 37, 39,
                                          42, 45, 48, 51, 54, 57, 59, 62}
                       : std::vector<int>{2, 5, 8, 11, 14, 17, 20, 22, 25, 28, 31, 34, 37, 40,
                                          42, 45, 48, 51, 54, 57, 60, 62})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        expect_every_block(set_to(row.rate, row.bits), row.input, row.expected);
    }
    SCOPED_TRACE("defaults: rate 0.5, 2^15 steps");
    expect_every_block(stub::maker("kv_decimate~", {}, {}), {0.1f, 0.3f}, {0, 9830.0f / 32768});
}

TEST(Decimate, ParametersSentBetweenBlocksHoldFromTheNextBlock) {
    Object decimate("kv_decimate~", {0.5f, 4});
    Signal in(64, 0.8f), out(64);
    decimate.dsp({in.data(), out.data()}, 64);
    auto expect_block = [&](t_float first, t_float rest) {
        decimate.perform();
        Signal expected(64, rest);
        expected[0] = first;
        EXPECT_TRUE(stub::same_bits(out, expected));
    };
    expect_block(0, 0.75f);
    decimate.send(1, 1);
    expect_block(0.75f, 0.75f);
    decimate.send(2, 2);
    expect_block(0.5f, 0.5f);
    decimate.send(1, 0);
    expect_block(0, 0);
}

// Objects with "continuous <on>" sent after the parameters.
stub::Maker continuous(t_float rate, t_float bits, t_float on = 1) {
    const stub::Maker plain = set_to(rate, bits);
    return [plain, on] {
        auto object = plain();
        object->message("continuous", {stub::float_atom(on)});
        return object;
    };
}

// A signal of distinct values, each a multiple of 1/128 (exact at 8 bits).
Signal steps(std::size_t count) {
    Signal signal;
    for (std::size_t i = 0; i < count; i++)
        signal.push_back(static_cast<t_float>(static_cast<int>(i % 200) - 100) / 128);
    return signal;
}

// What the continuous mode gives at rate 0.5: every second sample of the
// whole signal is a sampling point, wherever the blocks begin.
Signal every_second_held(const Signal &input) {
    Signal out(input.size(), 0.0f);
    for (std::size_t i = 1; i < input.size(); i++) out[i] = i % 2 == 1 ? input[i] : out[i - 1];
    return out;
}

TEST(DecimateContinuous, CarriesThePhaseAndTheHeldValueAcrossBlocks) {
    const std::size_t length = 4 * 64 * 15;  // whole blocks of 1, 15, 60 and 64
    Signal held_075(length, 0.75f);
    held_075[0] = held_075[1] = held_075[2] = 0;
    const Signal ramp = steps(length);
    struct Case {
        const char *what;
        t_float rate, bits;
        Signal input, expected;
    };
    const Case cases[] = {
        {"rate 0.3 on a constant 0.8: 0.75 from the first sampling point on", 0.3f, 3,
         Signal(length, 0.8f), held_075},
        {"rate 0.5: the sampling points alternate through every block", 0.5f, 8, ramp,
         every_second_held(ramp)},
        {"rate 1: every sample, as in the default", 1, 8, ramp, ramp},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int n : {1, 15, 60, 64}) {
            SCOPED_TRACE("blocks of " + std::to_string(n));
            for (const auto &layout : {stub::Layout::separate(), stub::Layout::in_place()}) {
                SCOPED_TRACE(layout.name);
                EXPECT_TRUE(
                    stub::same_bits(stub::run1(*continuous(c.rate, c.bits)(), c.input, n, layout),
                                    c.expected));
            }
        }
        // A block of no samples changes nothing: the next one goes on.
        auto object = continuous(c.rate, c.bits)();
        Signal out(64), none(1, 12345.0f);
        const Signal in(c.input.begin(), c.input.begin() + 64);
        object->dsp({const_cast<t_sample *>(in.data()), out.data()}, 64);
        object->perform();
        const Signal first = out;
        object->dsp({none.data(), none.data()}, 0);
        object->perform();
        EXPECT_TRUE(stub::same_bits(none, Signal(1, 12345.0f)));
        EXPECT_TRUE(stub::same_bits(first, stub::head(c.expected, 64)));
    }
}

// "continuous 0", NaN and switching on and off again all give the default's
// output bit for bit, and so does an object that never had the message.
TEST(DecimateContinuous, OffIsTheDefaultBitForBit) {
    const Signal input = [] {
        Signal s = signals::noise(64 * 15, 7);
        for (auto &v : s) v *= 1.3f;
        return s;
    }();
    const auto toggled = [](std::vector<t_float> ons) {
        return [ons] {
            auto object = set_to(0.3f, 5)();
            for (t_float on : ons) object->message("continuous", {stub::float_atom(on)});
            return object;
        };
    };
    for (int n : {1, 15, 64}) {
        SCOPED_TRACE("blocks of " + std::to_string(n));
        const Signal fresh = stub::run1(*set_to(0.3f, 5)(), input, n);
        for (const auto &ons : {std::vector<t_float>{0}, {nan}, {1, 0}, {-2, nan}, {1, 1, 0}}) {
            EXPECT_TRUE(stub::same_bits(stub::run1(*toggled(ons)(), input, n), fresh));
        }
        EXPECT_FALSE(stub::same_bits(stub::run1(*toggled({1})(), input, n), fresh));
    }
}

// Switched while running, the mode takes the next block: on, it starts from
// phase 0 and a held 0, as the default's block would, then carries over;
// off again, every block starts afresh.
TEST(DecimateContinuous, SwitchesAtTheNextBlock) {
    const Signal input(64 * 4, 0.8f);
    auto object = set_to(0.3f, 3)();
    const Signal out = stub::run(*object, {input}, 64, stub::Layout::separate(), 44100,
                                 [&](std::size_t block) {
                                     if (block == 1) object->message("continuous", {stub::float_atom(1)});
                                     if (block == 3) object->message("continuous", {stub::float_atom(0)});
                                 })[0];
    Signal expected(64 * 4, 0.75f);
    for (std::size_t b : {0, 1, 3})
        for (std::size_t i = 0; i < 3; i++) expected[64 * b + i] = 0;
    EXPECT_TRUE(stub::same_bits(out, expected));
}

// Between blocks the phase stays within 0..1: a rate of 1 or more, a
// negative rate or NaN for a while does not hold back the sampling points
// once the rate is back below 1; a rate of 0 or less holds the last value.
TEST(DecimateContinuous, KeepsThePhaseWithinOneBetweenBlocks) {
    struct Case {
        const char *what;
        t_float first_rate;
        t_float held_after;  // the output through the second block
    };
    const Case cases[] = {
        {"rate 1e6", 1e6f, 0.5f}, {"rate 2.5", 2.5f, 0.5f}, {"rate -1e6", -1e6f, 0.25f},
        {"NaN rate", nan, 0.25f}, {"infinite rate", inf, 0.5f}, {"rate -inf", -inf, 0.25f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto object = continuous(1, 3)();
        Signal input(64 * 3, 0.5f);
        std::fill_n(input.begin(), 64, 0.25f);
        const Signal out = stub::run(*object, {input}, 64, stub::Layout::separate(), 44100,
                                     [&](std::size_t block) {
                                         if (block == 1) object->send(1, c.first_rate);
                                         if (block == 2) object->send(1, 0.5f);
                                     })[0];
        // The third block at rate 0.5 samples within its first two samples.
        EXPECT_EQ(out[64 * 2 + 2], 0.5f);
        EXPECT_EQ(out.back(), 0.5f);
        EXPECT_EQ(out[64 * 2 - 1], c.held_after);
    }
}

}  // namespace
