// kv_foldover~.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/perform/checks.hpp"

namespace {

using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();
const t_float made_nan = stub::invalid_nan();

TEST(Foldover, RegistersWithTwoFloatArguments) {
    stub::expect_shape("kv_foldover~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT}, .float_inlets = 2,
                                        .free_routine = true, .selectors = {"dsp", "antialias"}});
}

TEST(Foldover, DriveAndBiasDefaultToZero) {
    stub::expect_creation("kv_foldover~", {{{}, {0.0f, 0.0f}},
                                           {{0.0f, 0.0f}, {0.0f, 0.0f}},
                                           {{-0.0f, -0.0f}, {0.0f, 0.0f}},
                                           {{nan, nan}, {0.0f, 0.0f}},
                                           {{1.0f}, {1.0f, 0.0f}},
                                           {{0.0f, 0.5f}, {0.0f, 0.5f}},
                                           {{-1.0f, -0.25f}, {-1.0f, -0.25f}}});
}

// The class's model in the build's sample type: the gain and the driven
// value rounded to samples, the cubic one double expression.
t_sample folded(t_sample s, t_float drive, t_float bias) {
    const t_float gain = static_cast<t_float>(static_cast<double>(drive) + 1.0);
    const double v = static_cast<t_float>(static_cast<double>(s) * gain + bias);
    return static_cast<t_sample>(1.5 * v - 0.5 * v * v * v);
}

const std::vector<stub::Row> rows = {
    {"no drive: the cubic itself", {0.0f, 0.0f},
     {0.5f, -0.5f, 1.0f, 2.0f, 3.0f},
     {0.6875f, -0.6875f, 1.0f, -1.0f, -9.0f}},
    {"drive 1 doubles the input", {1.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, -1.0f}},
    {"bias shifts before the cubic", {0.0f, 0.5f}, {0.5f, -0.5f, 1.0f}, {1.0f, 0.0f, 0.5625f}},
    // Gain 0: the output is 1.5B - 0.5B^3 whatever a finite input is, but an
    // infinite one times 0 is NaN.
    {"drive -1 leaves the bias alone", {-1.0f, 0.0f}, {0.3f, -7.0f, 3e38f}, {0.0f, 0.0f, 0.0f}},
    {"drive -1 with a bias", {-1.0f, 0.5f},
     {0.3f, -7.0f, 1e-40f, inf},
     {0.6875f, 0.6875f, 0.6875f, made_nan}},
    // Each of these comes out otherwise if one rounding moves: the driven
    // value is rounded to float before the cube (unrounded: -0.133296296),
    // the gain is rounded to float (unrounded: -0.999850512), and the cubic
    // is one double expression (in float: -0.490347981).
    {"the driven value is rounded", {-0.91f, 0.0f}, {-0.99f},
     {stub::float_figure(-0.133296281f, folded(-0.99f, -0.91f, 0))}},
    {"the gain is rounded", {-6.3e-7f, 0.0f}, {-0.99f},
     {stub::float_figure(-0.999850452f, folded(-0.99f, -6.3e-7f, 0))}},
    {"the cubic rounds once", {-0.66f, 0.0f}, {-1.0f},
     {stub::float_figure(-0.490347952f, folded(-1.0f, -0.66f, 0))}},
    // The cube is formed in double; only the written sample overflows, a
    // float's at about 3.4e38 (a double's range holds the cube of 1e13).
    {"huge drives overflow a float", {1e13f, 0.0f}, {1.0f, -1.0f},
     {stub::float_figure(-inf, folded(1.0f, 1e13f, 0)),
      stub::float_figure(inf, folded(-1.0f, 1e13f, 0))}},
    // -0 plus the bias +0 is +0; inf - inf is NaN.
    {"special samples", {0.0f, 0.0f}, {-0.0f, nan, inf, -inf}, {0.0f, nan, made_nan, made_nan}},
};

TEST(Foldover, ShapesEverySampleBitExactly) {
    stub::expect_rows("kv_foldover~", rows);
}

TEST(Foldover, CrossesZeroAgainNearTheRootOfThree) {
    // The float nearest sqrt(3) lands a hair past the root: about 9.3e-8;
    // the double nearest it gives about 4.4e-16, the cubic's rounding.
    stub::Object foldover("kv_foldover~");
    const t_float root = static_cast<t_float>(std::sqrt(3.0));
    const Signal out = stub::run1(foldover, {root, -root}, 2);
    const double hair = kv::sample_bits == 32 ? 9.3e-8 : 4.4e-16;
    EXPECT_NEAR(out[0], hair, hair / 100);
    EXPECT_NEAR(out[1], -hair, hair / 100);
}

}  // namespace
