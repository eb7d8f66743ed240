// kv_rectify~.

#include <gtest/gtest.h>

#include <limits>

#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

TEST(Rectify, RegistersWithOneFloatArgument) {
    stub::expect_shape("kv_rectify~", {.arg_types = {A_DEFFLOAT}, .free_routine = true,
                                       .selectors = {"dsp", "antialias"}});
}

TEST(Rectify, TakesANumberAndIgnoresIt) {
    stub::expect_creation("kv_rectify~", {{{}, {}}, {{3.0f}, {}}, {{-0.0f}, {}}, {{nan}, {}}});
}

TEST(Rectify, NegatesNegativeSamplesAndCopiesTheRest) {
    // A test against 0, not an absolute value: -0 and -NaN are not below 0
    // and are copied with their sign, and so is a negative subnormal sample,
    // which compares as -0 in the mode Pd's DSP runs in.
    const stub::Signal input{0.5f, -0.5f, 0.0f, -1.0f, -0.0f,   nan,
                             -nan, -inf,  inf,  -signals::subnormal, signals::subnormal, -3e38f};
    const stub::Signal expected{0.5f, 0.5f, 0.0f, 1.0f,   -0.0f,  nan,
                                -nan, inf,  inf,  -signals::subnormal, signals::subnormal, 3e38f};
    for (const t_float argument : {0.0f, 3.0f}) {
        SCOPED_TRACE(argument);
        stub::expect_outputs([argument] {
            return std::make_unique<stub::Object>("kv_rectify~", std::vector<t_float>{argument});
        }, {input}, {expected});
    }
}

}  // namespace
