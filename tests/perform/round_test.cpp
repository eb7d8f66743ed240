// kv_round~.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/alias.hpp"
#include "tests/perform/antialias_checks.hpp"
#include "tests/perform/checks.hpp"

namespace {

using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

TEST(Round, RegistersWithOneFloatArgument) {
    stub::expect_shape("kv_round~", {.arg_types = {A_DEFFLOAT},
                                     .float_inlets = 1,
                                     .free_routine = true,
                                     .selectors = {"dsp", "antialias"}});
}

TEST(Round, ResolutionDefaultsToOne) {
    stub::expect_creation("kv_round~", {{{}, {1.0f}},
                                        {{0.0f}, {1.0f}},
                                        {{-0.0f}, {1.0f}},
                                        {{nan}, {1.0f}},
                                        {{4.0f}, {4.0f}},
                                        {{-2.0f}, {-2.0f}}});
}

// The quantiser in the build's sample type: the product formed in double
// (exact for floats, rounded for doubles), truncated with saturation, +0 for
// no step, the quotient in double rounded to a sample; no grid, no sound.
t_sample quantised(t_sample s, const std::vector<t_float> &parameters) {
    const t_float r = parameters.at(0);
    if (!(r < 0 || r > 0)) return 0;
    const double product = static_cast<double>(s) * r;
    double steps = product == product ? std::trunc(product) : 0.0;
    steps = std::clamp(steps, -2147483648.0, 2147483647.0);
    return static_cast<t_sample>((steps == 0 ? 0.0 : steps) / r);
}

const std::vector<stub::Row> rows = {
    // 0.7f is a little below 0.7 and its exact product with 10 a little below
    // 7, though the float nearest that product is 7. The double 0.7 lies
    // below 0.7 too, but its product with 10 rounds to 7 in double: in pd64
    // 0.7 stays 0.7.
    {"0.7 at resolution 10", {10.0f}, {t_sample(0.7)},
     {kv::sample_bits == 32 ? t_sample(0.6f) : t_sample(0.7)}},
    {"resolution 1: whole numbers toward zero", {1.0f},
     {0.9f, -0.9f, 1.6f, -1.6f, 2.5f},
     {0.0f, 0.0f, 1.0f, -1.0f, 2.0f}},
    {"resolution 4: quarters", {4.0f},
     {0.3f, 0.9f, -0.9f, 1.6f, -1.6f},
     {0.25f, 0.75f, -0.75f, 1.5f, -1.5f}},
    {"resolution 0.5: steps of 2", {0.5f}, {0.9f, 2.5f, -3.9f}, {0.0f, 2.0f, -2.0f}},
    {"resolution 3: thirds", {3.0f}, {0.7f, 1.6f}, {0.666666687f, 1.33333337f}},
    // Truncation is symmetric; only a zero result shows the sign of R.
    {"a negative resolution", {-4.0f}, {0.3f, -1.6f, 0.1f, -0.1f}, {0.25f, -1.5f, -0.0f, -0.0f}},
    {"zero and subnormal samples", {1.0f}, {-0.0f, 1e-40f, -1e-40f}, {0.0f, 0.0f, 0.0f}},
    // No step is a -0, also where the NaN takes the block off the float division.
    {"zero steps have no sign", {4.0f}, {nan, -0.1f, -0.0f}, {0.0f, 0.0f, 0.0f}},
    // Beyond the 32-bit range the step count saturates; a NaN product counts 0.
    {"products beyond the integer range saturate", {1.0f},
     {3e9f, -3e9f, inf, -inf, nan},
     {2147483648.0f, -2147483648.0f, 2147483648.0f, -2147483648.0f, 0.0f}},
    {"a huge resolution saturates too", {1e10f}, {1.0f, -1.0f}, {0.214748365f, -0.214748365f}},
    // Beyond 2^24 steps the count is no longer a float: dividing it rounded
    // to float would give 1677721.62 and 1677722.38.
    {"step counts beyond 2^24 divide exactly", {10.0f},
     {1677721.75f, 0.7f, 1677722.375f, 1677721.5f},
     {1677721.75f, 0.6f, 1677722.25f, 1677721.5f}},
    {"an infinite resolution", {inf}, {0.5f, -0.5f, 0.0f}, {0.0f, -0.0f, 0.0f}},
    // No grid: silence rather than 0/0 = NaN in the chain.
    {"resolution 0 gives silence", {0.0f},
     {0.7f, -3.0f, -0.0f, inf, nan},
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"resolution -0 gives silence", {-0.0f}, {0.7f, -3.0f}, {0.0f, 0.0f}},
    {"a NaN resolution gives silence", {nan}, {0.7f, -3.0f, inf}, {0.0f, 0.0f, 0.0f}},
};

TEST(Round, QuantisesEverySampleBitExactly) {
    stub::expect_rows("kv_round~", stub::modelled(rows, quantised));
}

TEST(Round, AResolutionSentBetweenBlocksHoldsFromTheNextBlock) {
    stub::Object round("kv_round~");
    Signal in(4, 0.7f), out(4);
    round.dsp({in.data(), out.data()}, 4);
    const std::pair<t_float, t_float> blocks[] = {
        {1.0f, 0.0f}, {10.0f, quantised(0.7f, {10.0f})}, {0.0f, 0.0f}, {4.0f, 0.5f}};
    for (const auto &[resolution, expected] : blocks) {
        round.send(1, resolution);
        round.perform();
        EXPECT_TRUE(stub::same_bits(out, Signal(4, expected))) << "resolution " << resolution;
    }
}

}  // namespace

namespace {

// The antialias mode on the staircase of resolution 4. Its third harmonic,
// 38.5 dB under the whole, comes out 2.0 dB louder (2.01 in doubles): at 4x
// the input drawn as straight lines crosses the steps a little off the
// sine's own times, and the harmonic is small because the steps' shares
// nearly cancel there.
const aacheck::Subject quarters = {.what = "resolution 4", .name = "kv_round~", .args = {4.0f},
                                   .plain_alias = -24.0, .most_alias = -55,
                                   .harmonics_within = 2.05};

TEST(RoundAntialias, MeetsTheFigures) {
    aacheck::expect_figures(quarters);
}

// Measured where the steps are too fine to change a quiet sine's level.
TEST(RoundAntialias, HasAFixedLatency) {
    aacheck::expect_fixed_latency({.what = "fine steps", .name = "kv_round~", .args = {1048576.0f}});
}

TEST(RoundAntialias, IsExactWhenOff) {
    aacheck::expect_exact_when_off(quarters);
}

TEST(RoundAntialias, SwitchesAndFollowsItsResolutionWithoutClicks) {
    aacheck::expect_no_clicks(quarters, 1, 3.0f);
}

TEST(RoundAntialias, RecoversFromBadInput) {
    aacheck::expect_recovers_from_bad_input(quarters);
}

TEST(RoundAntialias, KeepsChannelsApart) {
    aacheck::expect_channels_apart(quarters);
}

// No steps: a resolution of 0, NaN or infinity is silence, as in the plain
// object; so is one so large that no step reaches the signal's level below
// the 32-bit count's end. A count past that end stays there: with 2^31 / 1.5
// steps per unit the curve is flat from 1.5 on, as a clipper is.
TEST(RoundAntialias, KeepsTheEndsOfTheResolutionsRange) {
    const stub::Signal x = alias::sine(4987, 44100, 2, 0.25);
    constexpr t_float inf = std::numeric_limits<t_float>::infinity();
    for (const t_float r : {t_float{0}, std::numeric_limits<t_float>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE(r);
        const auto out = aacheck::render({.name = "kv_round~", .inlet_floats = {r}}, true, x, 44100)[0];
        for (std::size_t t = 0; t < out.size(); t++) ASSERT_EQ(out[t], 0) << t;
    }
    const t_float clip_at_1_5 = static_cast<t_float>(2147483647.0 / 1.5);
    const stub::Signal second = alias::sine(4987, 44100);
    const auto out = aacheck::render({.name = "kv_round~", .args = {clip_at_1_5}}, true, second, 44100)[0];
    const auto plain =
        aacheck::render({.name = "kv_round~", .args = {clip_at_1_5}}, false, second, 44100)[0];
    double peak = 0;
    for (std::size_t t = 4410; t < out.size(); t++) peak = std::max(peak, std::fabs(double(out[t])));
    EXPECT_NEAR(peak, 1.5, 0.2) << "the flat top";
    EXPECT_NEAR(alias::alias_db(plain, 4987, 44100), -28.7, 0.5);
    EXPECT_LE(alias::alias_db(out, 4987, 44100), -70);
}

// Below the first step the staircase is 0, and so is the mode: a quiet sine
// under a coarse staircase, and a tiny resolution under a burst of 1e30.
TEST(RoundAntialias, BelowTheFirstStepIsSilent) {
    const stub::Signal quiet = alias::sine(10000, 44100, 0.2, 0.25);
    const auto out = aacheck::render({.name = "kv_round~", .args = {4.0f}}, true, quiet, 44100)[0];
    for (std::size_t t = 0; t < out.size(); t++) ASSERT_EQ(out[t], 0) << t;
    stub::Signal burst = quiet;
    for (std::size_t t = 100; t < 164; t++) burst[t] = 1e30f;
    const auto tiny = aacheck::render({.name = "kv_round~", .args = {6.5e-36f}}, true, burst, 44100)[0];
    for (std::size_t t = 0; t < tiny.size(); t++) ASSERT_EQ(tiny[t], 0) << t;
}

// A negative resolution is the same staircase.
TEST(RoundAntialias, ANegativeResolutionIsTheSameStaircase) {
    const stub::Signal x = alias::sine(4987, 44100, 2, 0.25);
    const auto up = aacheck::render({.name = "kv_round~", .args = {4.0f}}, true, x, 44100)[0];
    const auto down = aacheck::render({.name = "kv_round~", .args = {-4.0f}}, true, x, 44100)[0];
    EXPECT_TRUE(stub::same_bits(up, down));
}

}  // namespace
