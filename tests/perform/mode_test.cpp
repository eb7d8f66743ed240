// The two-way mode switch of the threshold classes: the clamp of the creation
// value and the integer part a block works with.

#include <gtest/gtest.h>

#include <limits>

#include "core/mode.hpp"
#include "tests/perform/stub_host.hpp"

namespace {

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

TEST(Mode, CreationValueDefaultsToZeroAndIsKeptWithinZeroToOne) {
    struct Case {
        t_float arg, mode;
    };
    // The clamp doesn't round: 0.7 stays 0.7, though a block then works with it as mode 0. The
    // floats next to 1 on either side pin the upper bound, and the smallest subnormals the lower.
    const Case cases[] = {
        {0.0f, 0.0f},  {-0.0f, 0.0f}, {nan, 0.0f},     {1.0f, 1.0f},     {5.0f, 1.0f},
        {inf, 1.0f},   {-2.0f, 0.0f}, {-inf, 0.0f},    {0.7f, 0.7f},     {1e-45f, 1e-45f},
        {-1e-45f, 0.0f}, {1.0000001f, 1.0f}, {0.99999994f, 0.99999994f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(stub::describe(c.arg));
        // Compared as bits because == takes -0 for +0, and a creation value of -0 must be stored
        // as +0.
        EXPECT_EQ(stub::bits(kv::creation_mode(c.arg)), stub::bits(c.mode));
    }
}

TEST(Mode, ABlockWorksAsModeOneFromIntegerPartOneUp) {
    struct Case {
        t_float mode;
        bool one;
    };
    // Modes of 3e9, -2.5e9 and the infinities lie outside the 32-bit integer range, where a bare
    // cast to int is undefined in C++; NaN has no integer part and counts as mode 0.
    const Case cases[] = {
        {0.0f, false},  {-0.0f, false}, {0.7f, false},  {0.99999994f, false},
        {-0.9f, false}, {-1.0f, false}, {-2.5e9f, false}, {-inf, false},
        {nan, false},   {-nan, false},  {1.0f, true},   {1.9f, true},
        {1.5f, true},   {2.0f, true},   {3e9f, true},   {inf, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(stub::describe(c.mode));
        EXPECT_EQ(kv::mode_one(c.mode), c.one);
    }
}

// An opt-in mode is on for every value but the zeros and NaN, fractions,
// negative values and infinities included.
TEST(Mode, AnOptInModeIsOnForAnythingButZeroAndNaN) {
    struct Case {
        t_float value;
        bool on;
    };
    const Case cases[] = {
        {0.0f, false}, {-0.0f, false}, {nan, false}, {-nan, false}, {1.0f, true},
        {0.5f, true},  {-1.0f, true},  {1e-40f, true}, {inf, true},  {-inf, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(stub::describe(c.value));
        EXPECT_EQ(kv::mode_on(c.value), c.on);
    }
}

}  // namespace
