// kv_diode~.

#include <gtest/gtest.h>

#include <limits>

#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();
const t_float made_nan = stub::invalid_nan();

TEST(Diode, RegistersWithOneFloatArgument) {
    stub::expect_shape("kv_diode~", {.arg_types = {A_DEFFLOAT}, .float_inlets = 1, .free_routine = true,
                                     .selectors = {"dsp", "antialias"}});
}

TEST(Diode, ModeDefaultsToZero) {
    stub::expect_creation("kv_diode~", {{{}, {0.0f}},
                                        {{0.0f}, {0.0f}},
                                        {{-0.0f}, {0.0f}},
                                        {{nan}, {0.0f}},
                                        {{1.5f}, {1.5f}},
                                        {{-1.0f}, {-1.0f}}});
}

// The stage table at 0.8, -0.8 and -0.5, every boundary taken by the higher
// stage, then what each stage does with the special samples.
const std::vector<stub::Row> rows = {
    {"below 0: dry", {-1.0f}, {0.8f, -0.8f, -0.5f}, {0.8f, -0.8f, -0.5f}},
    {"0: dry", {0.0f}, {0.8f, -0.8f, -0.5f}, {0.8f, -0.8f, -0.5f}},
    {"0.5: negative half at half level", {0.5f}, {0.8f, -0.8f, -0.5f}, {0.8f, -0.4f, -0.25f}},
    {"1: half-wave", {1.0f}, {0.8f, -0.8f, -0.5f}, {0.8f, 0.0f, 0.0f}},
    {"1.5: negative half flipped at half level", {1.5f}, {0.8f, -0.8f, -0.5f}, {0.8f, 0.4f, 0.25f}},
    {"2: full-wave", {2.0f}, {0.8f, -0.8f, -0.5f}, {0.8f, 0.8f, 0.5f}},
    {"2.5: full-wave at half level", {2.5f}, {0.8f, -0.8f, -0.5f}, {0.4f, 0.4f, 0.25f}},
    {"3: silent", {3.0f}, {0.8f, -0.8f, -0.5f}, {0.0f, 0.0f, 0.0f}},
    {"4: silent", {4.0f}, {0.8f, -0.8f, -0.5f}, {0.0f, 0.0f, 0.0f}},
    // The crossfade is one double expression rounded once: in float
    // arithmetic -0.99 at 0.1 would come out as -0.890999973, not -0.891000032.
    {"the crossfade rounds once", {0.1f}, {-0.99f},
     {static_cast<t_sample>((1.0 - double{0.1f}) * double{-0.99f} + double{0.1f} * 0.0)}},
    {"positive samples pass below 2", {1.9999999f},
     {0.8f, 1e-30f, 3e38f, 1.0f}, {0.8f, 1e-30f, 3e38f, 1.0f}},
    {"just below the boundaries", {0.99999994f}, {0.8f, -1.0f}, {0.8f, -5.96046448e-08f}},
    // A dry sample is copied, bits and all.
    {"dry keeps every bit", {-1.0f}, {-0.0f, nan, -inf, signals::subnormal}, {-0.0f, nan, -inf, signals::subnormal}},
    {"NaN mode is dry", {nan}, {-0.0f, -0.8f, inf, signals::subnormal}, {-0.0f, -0.8f, inf, signals::subnormal}},
    {"-inf mode is dry", {-inf}, {-0.8f, nan}, {-0.8f, nan}},
    // Mode 0 is the first stage's crossfade with weight 0, not a copy: -0 and
    // a positive zero half-wave add up to +0, 0 times +inf is NaN, and a
    // subnormal sample in the arithmetic is a zero, as in Pd's DSP.
    {"at 0 the crossfade meets zeros and infinities", {0.0f},
     {-0.0f, signals::subnormal, -inf, inf}, {0.0f, 0.0f, -inf, made_nan}},
    {"half-wave of -0 is +0", {1.0f}, {-0.0f, -inf}, {0.0f, made_nan}},
    {"full-wave of -0 is +0 and of -inf is +inf", {2.0f}, {-0.0f, -inf}, {0.0f, inf}},
    {"silence is +0, and an infinite sample NaN", {inf},
     {-0.8f, -0.0f, inf}, {0.0f, 0.0f, made_nan}},
};

TEST(Diode, ShapesEverySampleBitExactly) {
    stub::expect_rows("kv_diode~", rows);
}

TEST(Diode, AModeSentBetweenBlocksHoldsFromTheNextBlock) {
    stub::Object diode("kv_diode~", {1.0f});
    Signal in(4, -0.5f), out(4);
    diode.dsp({in.data(), out.data()}, 4);
    const std::pair<t_float, t_float> blocks[] = {{1.0f, 0.0f}, {2.0f, 0.5f}, {0.0f, -0.5f}};
    for (const auto &[mode, expected] : blocks) {
        diode.send(1, mode);
        diode.perform();
        EXPECT_TRUE(stub::same_bits(out, Signal(4, expected))) << "mode " << mode;
    }
}

}  // namespace
