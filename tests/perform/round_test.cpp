// kv_round~.

#include <gtest/gtest.h>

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

const std::vector<stub::Row> rows = {
    // 0.7f is a little below 0.7 and its exact product with 10 a little below
    // 7, though the float nearest that product is 7.
    {"the exact product truncates", {10.0f}, {0.7f}, {0.6f}},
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
    stub::expect_rows("kv_round~", rows);
}

TEST(Round, AResolutionSentBetweenBlocksHoldsFromTheNextBlock) {
    stub::Object round("kv_round~");
    Signal in(4, 0.7f), out(4);
    round.dsp({in.data(), out.data()}, 4);
    const std::pair<t_float, t_float> blocks[] = {{1.0f, 0.0f}, {10.0f, 0.6f}, {0.0f, 0.0f},
                                                  {4.0f, 0.5f}};
    for (const auto &[resolution, expected] : blocks) {
        round.send(1, resolution);
        round.perform();
        EXPECT_TRUE(stub::same_bits(out, Signal(4, expected))) << "resolution " << resolution;
    }
}

}  // namespace
