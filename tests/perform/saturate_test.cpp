// kv_saturate~ and its curve.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/perform/checks.hpp"
#include "waveshapers/saturate.hpp"

namespace {

using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

TEST(Saturate, RegistersWithOneFloatArgumentAndSigmoid) {
    stub::expect_shape("kv_saturate~",
                      {.arg_types = {A_DEFFLOAT}, .float_inlets = 1, .free_routine = true, .selectors = {"dsp", "sigmoid", "antialias"}});
    const stub::Method *sigmoid = stub::library().find("kv_saturate~")->method("sigmoid");
    ASSERT_NE(sigmoid, nullptr);
    EXPECT_EQ(sigmoid->arg_types, std::vector<t_atomtype>{A_FLOAT});
    EXPECT_NE(sigmoid->function, stub::library().find("kv_saturate~")->method("dsp")->function)
        << "the DSP method would take the number for its signal descriptors";
}

TEST(Saturate, ThresholdDefaultsToOne) {
    stub::expect_creation("kv_saturate~", {{{}, {1.0f}},
                                           {{0.0f}, {1.0f}},
                                           {{-0.0f}, {1.0f}},
                                           {{nan}, {1.0f}},
                                           {{0.5f}, {0.5f}},
                                           {{-0.5f}, {-0.5f}},
                                           {{2.0f}, {2.0f}}});
}

TEST(Saturate, CurveValues) {
    struct Case {
        t_float x;
        double c;
    };
    const Case cases[] = {{0.0f, 0.0},  {-0.0f, -0.0}, {0.5f, 0.6875}, {-0.5f, -0.6875},
                          {1.0f, 1.0},  {2.0f, 1.0},   {-1.0f, -1.0},  {-3.0f, -1.0},
                          {inf, 1.0},   {-inf, -1.0},  {0.99999994f, 1.0 - 5.3290705182007514e-15}};
    for (const auto &c : cases) {
        SCOPED_TRACE(stub::describe(c.x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(kv::saturate_sigmoid(c.x)),
                  std::bit_cast<std::uint64_t>(c.c));
    }
    EXPECT_TRUE(std::isnan(kv::saturate_sigmoid(nan))) << "NaN goes through the polynomial";
    // The value is a double, not a float widened: c(0.4) has more bits than a float holds.
    const double c = kv::saturate_sigmoid(0.4f);
    EXPECT_NE(c, static_cast<double>(static_cast<float>(c)));
}

// The clipper in the build's sample type, step by step: a magnitude below
// the threshold is copied; otherwise the curve argument is rounded to a
// sample, the multiplier's headroom too, the divisor's stays in double, and
// the bent value is rounded once. Negation is by sign, a NaN's too.
t_sample bent(t_sample s, const std::vector<t_float> &parameters) {
    const t_float threshold = parameters.at(0);
    if (std::fabs(static_cast<double>(s)) < threshold) return s;
    const bool positive = s > 0;
    const auto signed_as_s = [positive](double v) { return positive ? v : -v; };
    if (threshold == 1) return static_cast<t_sample>(signed_as_s(threshold));
    const double room = 1.0 - static_cast<double>(threshold);
    const t_float argument =
        static_cast<t_float>((signed_as_s(s) - threshold) / (room * 1.5));
    const double headroom = static_cast<t_float>(room);
    const double bent_value = threshold + headroom * kv::saturate_sigmoid(argument);
    return static_cast<t_sample>(signed_as_s(bent_value));
}

const std::vector<stub::Row> rows = {
    // 0.784 comes out only with the curve value unrounded; rounded to float
    // first it would be 0.784000039.
    {"threshold 0.5", {0.5f},
     {0.3f, 0.5f, 0.8f, -0.8f, 1.25f, 2.0f},
     {0.3f, 0.5f, 0.784f, -0.784f, 1.0f, 1.0f}},
    {"threshold 1 clips hard", {1.0f},
     {0.3f, 0.8f, 1.0f, -1.0f, 1.25f, -2.0f},
     {0.3f, 0.8f, 1.0f, -1.0f, 1.0f, -1.0f}},
    {"threshold 2 bends upward", {2.0f},
     {0.8f, 1.25f, 2.0f, 2.75f, 4.0f},
     {0.8f, 1.25f, 2.0f, 2.6875f, 3.0f}},
    {"threshold 0 is the pure curve", {0.0f},
     {0.3f, 0.75f, -0.75f, 1.5f, 3.0f},
     {0.296f, 0.6875f, -0.6875f, 1.0f, 1.0f}},
    {"a sample at the threshold comes out as itself", {0.5f}, {0.5f, -0.5f}, {0.5f, -0.5f}},
    {"threshold 0 keeps zero as -0", {0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}},
    // Each of these comes out otherwise if one rounding moves: the curve
    // argument rounded (unrounded: 0.915221274), the multiplier's headroom
    // rounded to float (in double: 0.618098915), the divisor's not (from the
    // float: -0.597275376).
    {"the curve argument is rounded", {-0.250126898f}, {1.21080065f}, {0.915221214f}},
    {"the multiplier's headroom is rounded", {-0.453819931f}, {0.736232519f}, {0.618098974f}},
    {"the divisor's headroom is not", {-0.361594409f}, {-0.690276504f}, {-0.597275496f}},
    {"below the threshold samples are copied", {0.5f},
     {-0.0f, 1e-40f, -1e-40f, 0.49999997f}, {-0.0f, 1e-40f, -1e-40f, 0.49999997f}},
    {"infinities saturate", {0.5f}, {inf, -inf}, {1.0f, -1.0f}},
    {"a hard clipper takes NaN to -1", {1.0f}, {nan, inf, -inf}, {-1.0f, 1.0f, -1.0f}},
    // The negative branch negates the NaN twice, so it keeps its sign.
    {"NaN is bent to NaN", {0.5f}, {nan, -nan}, {nan, -nan}},
    {"a NaN threshold bends every sample to NaN", {nan}, {0.0f, 0.5f}, {-nan, nan}},
};

TEST(Saturate, BendsEverySampleBitExactly) {
    stub::expect_rows("kv_saturate~", stub::modelled(rows, bent));
}

TEST(Saturate, ANegativeThresholdLiftsZero) {
    stub::Object saturate("kv_saturate~", {-0.5f});
    const Signal out = stub::run1(saturate, {0.0f}, 1);
    EXPECT_NEAR(out[0], 0.0082, 0.00005);
}

TEST(Saturate, SigmoidChangesNothing) {
    stub::Object saturate("kv_saturate~", {0.5f});
    std::vector<unsigned char> before(saturate.info().size), after(saturate.info().size);
    std::memcpy(before.data(), saturate.record(), before.size());
    saturate.message("sigmoid", {stub::float_atom(0.25f)});
    std::memcpy(after.data(), saturate.record(), after.size());
    EXPECT_EQ(before, after);
    stub::expect_outputs([] {
        auto object = std::make_unique<stub::Object>("kv_saturate~", std::vector<t_float>{0.5f});
        object->message("sigmoid", {stub::float_atom(0.5f)});
        return object;
    }, {{0.3f, 0.8f}}, {{0.3f, stub::float_figure(0.784f, bent(0.8f, {0.5f}))}});
}

}  // namespace
