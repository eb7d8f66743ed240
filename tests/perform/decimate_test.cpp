// kv_decimate~: the quantiser at every bit depth and beyond its range, the
// sampling points of a block, and the fresh start of every block.

#include <gtest/gtest.h>

#include <limits>

#include "tests/perform/checks.hpp"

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
    stub::expect_shape("kv_decimate~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT}, .float_inlets = 2});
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

}  // namespace
