// kv_round~.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/perform/checks.hpp"

namespace {

using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

TEST(Round, RegistersWithOneFloatArgument) {
    stub::expect_shape("kv_round~", {.arg_types = {A_DEFFLOAT}, .float_inlets = 1});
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
