// kv_ustep~: a unit step against a threshold, in two modes.

#include <gtest/gtest.h>

#include <limits>

#include "tests/alias.hpp"
#include "tests/perform/antialias_checks.hpp"
#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

// A NaN is unequal even to itself, so results that may hold one are compared by their bits. That
// also tells -nan from nan and -0 from 0.
const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

// The creation table below shows the mode inlet left of the threshold inlet.
TEST(Ustep, RegistersWithTwoFloatArgumentsAndHasTwoFloatInlets) {
    stub::expect_shape("kv_ustep~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT},
                                     .float_inlets = 2,
                                     .free_routine = true,
                                     .selectors = {"dsp", "antialias"}});
}

TEST(Ustep, CreationArgumentsClampTheModeAndDefaultTheThreshold) {
    struct Case {
        std::vector<t_float> args;
        t_float mode, threshold;
    };
    // Missing arguments arrive as 0, so a threshold of 0 can't be told from none and becomes 0.5,
    // as NaN does too; 1e-45f, the smallest float above zero, is kept. The mode is clamped to 0..1
    // without rounding: 5 gives 1, -2 gives 0, 0.7 stays.
    const Case cases[] = {
        {{}, 0.0f, 0.5f},
        {{5.0f}, 1.0f, 0.5f},
        {{-2.0f}, 0.0f, 0.5f},
        {{0.7f}, 0.7f, 0.5f},
        {{-0.0f, -0.0f}, 0.0f, 0.5f},
        {{nan, nan}, 0.0f, 0.5f},
        {{1.0f, 0.0f}, 1.0f, 0.5f},
        {{1.0f, -0.25f}, 1.0f, -0.25f},
        {{0.0f, 1e-45f}, 0.0f, 1e-45f},
    };
    for (const auto &c : cases) {
        Object ustep("kv_ustep~", c.args);
        // An == would let a stored -0 pass for the 0 expected from a mode of -0. Inlet 0 is the
        // signal inlet's own float, so the mode is 1 and the threshold 2.
        EXPECT_EQ(stub::bits(ustep.stored(1)), stub::bits(c.mode));
        EXPECT_EQ(stub::bits(ustep.stored(2)), stub::bits(c.threshold));
    }
}

// Each row: the mode and threshold sent to the inlets, the input and the output.
struct Row {
    const char *what;
    t_float mode, threshold;
    Signal input, expected;
};

// A sample equal to the threshold counts as above it, while 0.49999997f, the float just under 0.5,
// is still below.
const Row rows[] = {
    {"mode 0 steps from 0 to 1 at the threshold", 0.0f, 0.5f,
     {0.4f, 0.5f, 0.6f, -1.0f, 0.49999997f, inf, -inf, -0.0f},
     {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}},
    {"mode 1 passes the input below the threshold", 1.0f, 0.5f,
     {0.4f, 0.5f, 0.9f, -0.8f, -0.0f, signals::subnormal, -inf, 3e38f},
     {0.4f, 1.0f, 1.0f, -0.8f, -0.0f, signals::subnormal, -inf, 1.0f}},
    {"a NaN sample counts as below", 0.0f, 0.5f, {nan, -nan}, {0.0f, 0.0f}},
    {"a NaN sample passes in mode 1", 1.0f, 0.5f, {nan, -nan}, {nan, -nan}},
    {"a NaN threshold gives 0 in mode 0", 0.0f, nan,
     {-inf, 0.0f, 1.0f, inf}, {0.0f, 0.0f, 0.0f, 0.0f}},
    {"a NaN threshold passes everything in mode 1", 1.0f, nan,
     {-inf, -0.0f, 1.0f, inf}, {-inf, -0.0f, 1.0f, inf}},
    // So is a negative subnormal sample, a zero as Pd's DSP compares it.
    {"threshold 0: -0 is at the threshold", 1.0f, 0.0f,
     {-0.0f, -signals::subnormal, signals::subnormal}, {1.0f, 1.0f, 1.0f}},
    {"threshold -inf: everything but NaN is at or above", 1.0f, -inf,
     {-inf, -3e38f, nan}, {1.0f, 1.0f, nan}},
    // The inlet stores any mode; the block works with its integer part.
    {"mode 1.9 works as 1", 1.9f, 0.5f, {0.25f, 0.75f}, {0.25f, 1.0f}},
    {"mode 2 works as 1", 2.0f, 0.5f, {0.25f, 0.75f}, {0.25f, 1.0f}},
    {"mode -0.9 works as 0", -0.9f, 0.5f, {0.25f, 0.75f}, {0.0f, 1.0f}},
    {"mode -1 works as 0", -1.0f, 0.5f, {0.25f, 0.75f}, {0.0f, 1.0f}},
    {"mode NaN works as 0", nan, 0.5f, {0.25f, 0.75f}, {0.0f, 1.0f}},
};

TEST(Ustep, StepsEverySampleBitExactlyInEveryLayout) {
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The row's values go through the inlets because creation would clamp a mode of 1.9 and
        // turn a threshold of 0 into 0.5. The creation values differ on purpose: with 1 and 0.25
        // left in force, a sample of 0.25 would give 1 where the "mode 1.9" row expects 0.25.
        const auto make = stub::maker("kv_ustep~", {1.0f, 0.25f}, {row.mode, row.threshold});
        stub::expect_outputs(make, {row.input}, {row.expected});
    }
}

TEST(Ustep, ModeAndThresholdSentBetweenBlocksHoldFromTheNextBlock) {
    Object ustep("kv_ustep~");
    Signal in{0.25f, 0.75f}, out(2);
    // One DSP call serves all the steps, so each new value has to reach the output through the
    // inlet's field alone. The output has its own vector, which leaves the input intact for the
    // next block.
    ustep.dsp({in.data(), out.data()}, 2);
    // The steps build on each other: the third sets threshold 0 with mode 1 still in force, so
    // both samples give 1; the last returns to mode 0 under threshold 1, so both give 0.
    const struct {
        int inlet;
        t_float value;
        Signal expected;
    } steps[] = {
        {1, 0.0f, {0.0f, 1.0f}},
        {1, 1.0f, {0.25f, 1.0f}},
        {2, 0.0f, {1.0f, 1.0f}},
        {2, 1.0f, {0.25f, 0.75f}},
        {1, 0.0f, {0.0f, 0.0f}},
    };
    for (const auto &step : steps) {
        ustep.send(step.inlet, step.value);
        ustep.perform();
        EXPECT_TRUE(stub::same_bits(out, step.expected));
    }
}

}  // namespace

namespace {

// The antialias mode on the default step, 0 below 0.5 and 1 from it, and on
// mode 1, which passes the input below the threshold.
const aacheck::Subject step = {.what = "mode 0", .name = "kv_ustep~",
                               .plain_alias = -13.1, .most_alias = -50};
const aacheck::Subject pass_below = {.what = "mode 1", .name = "kv_ustep~", .args = {1.0f},
                                     .plain_alias = -22.8, .most_alias = -50,
                                     .linear_when_quiet = true};

TEST(UstepAntialias, MeetsTheFigures) {
    aacheck::expect_figures(step);
    aacheck::expect_figures(pass_below);
}

// Measured where mode 1 passes everything.
TEST(UstepAntialias, HasAFixedLatency) {
    aacheck::expect_fixed_latency({.what = "all below", .name = "kv_ustep~", .args = {1.0f, 1e30f}});
}

TEST(UstepAntialias, IsExactWhenOff) {
    aacheck::expect_exact_when_off(step);
    aacheck::expect_exact_when_off(pass_below);
}

TEST(UstepAntialias, SwitchesAndFollowsItsParametersWithoutClicks) {
    aacheck::expect_no_clicks(step, 2, -0.5f);
    aacheck::expect_no_clicks(pass_below, 2, 1.5f);
    aacheck::expect_no_clicks(step, 1, 1.0f);
}

TEST(UstepAntialias, RecoversFromBadInput) {
    aacheck::expect_recovers_from_bad_input(step);
    aacheck::expect_recovers_from_bad_input(pass_below);
}

TEST(UstepAntialias, KeepsChannelsApart) {
    aacheck::expect_channels_apart(step);
}

// A signal that never reaches the threshold: silence in mode 0, itself in
// mode 1 (to 1 dB at 10 kHz, checked with the figures).
TEST(UstepAntialias, BelowTheThresholdMode0IsSilent) {
    const stub::Signal quiet = alias::sine(10000, 44100, 0.25, 0.25);
    const auto out = aacheck::render(step, true, quiet, 44100)[0];
    for (std::size_t t = 0; t < out.size(); t++) ASSERT_EQ(out[t], 0) << t;
}

// The mode inlet's other values work as in the plain object: an integer part
// of 1 or more as mode 1, anything else (NaN too) as mode 0.
TEST(UstepAntialias, OtherModesAreTheTwoModes) {
    const stub::Signal x = alias::sine(4987, 44100, 2, 0.25);
    const auto render = [&x](t_float mode) {
        return aacheck::render({.name = "kv_ustep~", .inlet_floats = {mode, 0.5f}}, true, x, 44100)[0];
    };
    const auto zero = render(0.0f), one = render(1.0f);
    EXPECT_FALSE(stub::same_bits(zero, one));
    for (const t_float mode : {t_float{2}, t_float{1.9f}, t_float{1e10f}, std::numeric_limits<t_float>::infinity()})
        EXPECT_TRUE(stub::same_bits(render(mode), one)) << mode;
    for (const t_float mode : {t_float{-1}, t_float{0.9f}, t_float{-1e10f}, std::numeric_limits<t_float>::quiet_NaN()})
        EXPECT_TRUE(stub::same_bits(render(mode), zero)) << mode;
}

}  // namespace
