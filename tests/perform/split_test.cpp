// kv_split~: one input, two outlets divided at a threshold.

#include <gtest/gtest.h>

#include <limits>

#include "tests/alias.hpp"
#include "tests/perform/antialias_checks.hpp"
#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

// Comparisons with NaN are false, so these rows pin down the form of the test: a sample goes right
// only where sample >= threshold holds, and left otherwise, NaN included.
const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();
const t_float below_half = 0.49999997f;  // the float just below 0.5

TEST(Split, RegistersWithOneFloatArgumentAndHasTwoOutlets) {
    stub::expect_shape("kv_split~", {.arg_types = {A_DEFFLOAT},
                                     .float_inlets = 1,
                                     .outlets = 2,
                                     .free_routine = true,
                                     .selectors = {"dsp", "antialias"}});
}

// The comparison is by bits because -0 == +0 and NaN equals nothing, not even itself. So the row
// for -0 demands a stored +0, and the row for NaN a plain zero. 1e-45 is subnormal but not zero,
// and must be kept as it is.
TEST(Split, CreationArgumentZeroMeansTheDefaultThresholdZero) {
    struct Case {
        std::vector<t_float> args;
        t_float threshold;
    };
    const Case cases[] = {{{}, 0.0f},      {{0.0f}, 0.0f},   {{-0.0f}, 0.0f},
                          {{nan}, 0.0f},   {{0.5f}, 0.5f},   {{-inf}, -inf},
                          {{1e-45f}, 1e-45f}};
    for (const auto &c : cases) {
        Object split("kv_split~", c.args);
        EXPECT_EQ(stub::bits(split.stored(1)), stub::bits(c.threshold));
    }
}

// Each row: the threshold sent to the inlet, the input, and both outlets.
struct Row {
    const char *what;
    t_float threshold;
    Signal input, left, right;
};

const Row rows[] = {
    // Subnormal samples compare as zeros, as in Pd's DSP, and go right.
    {"threshold 0: below left, zero and above right", 0.0f,
     {-0.5f, 0.0f, 0.5f, -0.0f, -signals::subnormal, signals::subnormal, -inf, inf},
     {-0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -inf, 0.0f},
     {0.0f, 0.0f, 0.5f, -0.0f, -signals::subnormal, signals::subnormal, 0.0f, inf}},
    {"threshold 0.5: equal goes right", 0.5f,
     {0.3f, 0.5f, 0.7f, below_half, -0.5f},
     {0.3f, 0.0f, 0.0f, below_half, -0.5f},
     {0.0f, 0.5f, 0.7f, 0.0f, 0.0f}},
    {"a NaN sample goes left", 0.5f,
     {nan, -nan, 0.9f},
     {nan, -nan, 0.0f},
     {0.0f, 0.0f, 0.9f}},
    {"a NaN threshold sends everything left", nan,
     {-1.0f, 0.0f, 1.0f, inf, -0.0f},
     {-1.0f, 0.0f, 1.0f, inf, -0.0f},
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"threshold -inf sends everything but NaN right", -inf,
     {-inf, -3e38f, -0.0f, nan},
     {0.0f, 0.0f, 0.0f, nan},
     {-inf, -3e38f, -0.0f, 0.0f}},
    {"threshold inf: only inf goes right", inf,
     {3e38f, inf},
     {3e38f, 0.0f},
     {0.0f, inf}},
};

TEST(Split, SendsEverySampleToOneOutletBitExactlyInEveryLayout) {
    // Either outlet may be handed the input's vector.
    const std::vector<stub::Layout> layouts{stub::Layout::separate(), {{0}, "left on input"},
                                            {{-1, 0}, "right on input"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // 0.25 is the threshold of no row, so an object that kept its creation argument would
        // fail: the 0.3 of the 0.5 row, for one, would then go right.
        const auto make = stub::maker("kv_split~", {0.25f}, {row.threshold});
        stub::expect_outputs(make, {row.input}, {row.left, row.right}, layouts);
    }
}

// At every index one outlet carries the input's bits and the other +0, so
// the two add up to the input and are never both nonzero.
TEST(Split, TheTwoOutletsAlwaysAddUpToTheInput) {
    const Signal input{-2.0f, -0.5f, -signals::subnormal, -0.0f, 0.0f, signals::subnormal, 0.25f, 0.5f, 0.75f, 3e38f, nan};
    for (t_float threshold : std::vector<t_float>{-1.0f, -0.0f, 0.0f, 0.5f, 0.6f, signals::subnormal, nan}) {
        SCOPED_TRACE(stub::describe(threshold));
        Object split("kv_split~");
        split.send(1, threshold);
        // The block is as long as the input, 11 samples, so one call of the perform routine covers
        // them all.
        const auto outputs = stub::run(split, {input}, static_cast<int>(input.size()));
        ASSERT_EQ(outputs.size(), 2u);
        for (std::size_t i = 0; i < input.size(); i++) {
            SCOPED_TRACE(stub::describe(input[i]));
            // For an input of +0 both conditions hold, since both outlets are +0, which is why
            // they are joined by "or". For -0 the bits differ from +0, so the outlet that carries
            // it must keep the sign. A NaN is matched by its bits too, as a real sum could not be
            // compared.
            const bool left_carries = stub::bits(outputs[0][i]) == stub::bits(input[i]) &&
                                      stub::bits(outputs[1][i]) == stub::bits(0.0f);
            const bool right_carries = stub::bits(outputs[1][i]) == stub::bits(input[i]) &&
                                       stub::bits(outputs[0][i]) == stub::bits(0.0f);
            EXPECT_TRUE(left_carries || right_carries);
        }
    }
}

TEST(Split, AThresholdSentBetweenBlocksHoldsFromTheNextBlock) {
    Object split("kv_split~", {0.5f});
    Signal in(4, 0.3f), left(4), right(4);
    split.dsp({in.data(), left.data(), right.data()}, 4);
    split.perform();
    EXPECT_TRUE(stub::same_bits(left, Signal(4, 0.3f)));
    EXPECT_TRUE(stub::same_bits(right, Signal(4, 0.0f)));
    // send() writes the inlet's field and dsp() is not called again, so the second block passes
    // only if the perform routine reads the threshold afresh: 0.3 is below 0.5 and goes left, then
    // is above 0 and goes right.
    split.send(1, 0.0f);
    split.perform();
    EXPECT_TRUE(stub::same_bits(left, Signal(4, 0.0f)));
    EXPECT_TRUE(stub::same_bits(right, Signal(4, 0.3f)));
}

}  // namespace

namespace {

// The antialias mode, on each outlet.
aacheck::Subject split_at_half(int outlet) {
    return {.what = outlet == 0 ? "left" : "right", .name = "kv_split~", .args = {0.5f},
            .outlet = outlet, .plain_alias = -22.0, .most_alias = -58,
            .linear_when_quiet = outlet == 0};
}

TEST(SplitAntialias, MeetsTheFiguresOnEachOutlet) {
    aacheck::expect_figures(split_at_half(0));
    aacheck::expect_figures(split_at_half(1));
}

// Measured where the left outlet passes everything.
TEST(SplitAntialias, HasAFixedLatency) {
    aacheck::expect_fixed_latency({.what = "all left", .name = "kv_split~", .args = {1e30f}});
}

TEST(SplitAntialias, IsExactWhenOff) {
    aacheck::expect_exact_when_off(split_at_half(0));
}

TEST(SplitAntialias, SwitchesAndFollowsItsThresholdWithoutClicks) {
    aacheck::expect_no_clicks(split_at_half(0), 1, -0.5f);
    aacheck::expect_no_clicks(split_at_half(1), 1, 1.5f);
}

TEST(SplitAntialias, RecoversFromBadInput) {
    aacheck::expect_recovers_from_bad_input(split_at_half(0));
    aacheck::expect_recovers_from_bad_input(split_at_half(1));
}

TEST(SplitAntialias, KeepsChannelsApart) {
    aacheck::expect_channels_apart(split_at_half(0));
    aacheck::expect_channels_apart(split_at_half(1));
}

// The two outlets add up to the input as the mode passes it: what the left
// outlet gives when every sample lies below the threshold (the right one is
// then silent), to the rounding of the two outlets' sum. With a NaN
// threshold everything goes left too.
TEST(SplitAntialias, OutletsAddUpToTheInputPassedThrough) {
    const stub::Signal x = alias::sine(4987, 44100, 2, 0.25);
    const auto through = aacheck::render({.name = "kv_split~", .args = {1e30f}}, true, x, 44100);
    const auto nan_threshold = aacheck::render(
        {.name = "kv_split~", .inlet_floats = {std::numeric_limits<t_float>::quiet_NaN()}}, true, x,
        44100);
    EXPECT_TRUE(stub::same_bits(nan_threshold[0], through[0]));
    for (std::size_t t = 0; t < through[1].size(); t++) {
        ASSERT_EQ(through[1][t], 0) << t;
        ASSERT_EQ(nan_threshold[1][t], 0) << t;
    }
    for (const t_float threshold : {0.5f, 0.0f, -1.25f}) {
        SCOPED_TRACE(threshold);
        const auto split = aacheck::render({.name = "kv_split~", .args = {threshold}}, true, x, 44100);
        double worst = 0;
        for (std::size_t t = 0; t < x.size(); t++)
            worst = std::max(worst, std::fabs(double(split[0][t]) + double(split[1][t]) - double(through[0][t])));
        EXPECT_LE(worst, 4 * std::numeric_limits<t_sample>::epsilon());
    }
}

}  // namespace
