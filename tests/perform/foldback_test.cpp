// kv_foldback~.

#include <gtest/gtest.h>

#include <limits>

#include "tests/perform/checks.hpp"

namespace {

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();
const t_float made_nan = stub::invalid_nan();

TEST(Foldback, RegistersWithTwoFloatArguments) {
    stub::expect_shape("kv_foldback~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT}, .float_inlets = 2});
}

TEST(Foldback, BoundsDefaultToMinusOneAndOneAndAreNotReordered) {
    stub::expect_creation("kv_foldback~", {{{}, {-1.0f, 1.0f}},
                                           {{0.0f, 0.0f}, {-1.0f, 1.0f}},
                                           {{-0.0f, -0.0f}, {-1.0f, 1.0f}},
                                           {{nan, nan}, {-1.0f, 1.0f}},
                                           {{-0.5f}, {-0.5f, 1.0f}},
                                           {{0.0f, 2.0f}, {-1.0f, 2.0f}},
                                           {{1.0f, -1.0f}, {1.0f, -1.0f}}});
}

const std::vector<stub::Row> rows = {
    {"defaults fold once at either bound", {-1.0f, 1.0f},
     {-1.5f, -1.0f, 0.5f, 1.0f, 1.25f, 3.0f, 4.0f},
     {-0.5f, -1.0f, 0.5f, 1.0f, 0.75f, -1.0f, -2.0f}},
    // The lower bound is tested first, so with the bounds swapped every
    // sample below 1 is mirrored at 1 and every other one at -1.
    {"swapped bounds", {1.0f, -1.0f},
     {0.5f, -1.5f, 1.0f, 1.25f},
     {1.5f, 3.5f, -3.0f, -3.25f}},
    // s - 2(s - L) in double, rounded once: float arithmetic gives 1.0999999.
    {"the mirror image rounds once", {-0.95f, 1.0f}, {-3.0f}, {1.10000002f}},
    {"inside the window samples are copied", {-1.0f, 1.0f},
     {-0.0f, nan, -nan, 1e-40f, -1e-40f},
     {-0.0f, nan, -nan, 1e-40f, -1e-40f}},
    {"an infinity folds to NaN", {-1.0f, 1.0f}, {inf, -inf}, {made_nan, made_nan}},
    {"an infinite bound keeps its side open", {-inf, 0.5f},
     {-3e38f, 0.75f}, {-3e38f, 0.25f}},
    // A NaN bound fails its test, so only the other one folds.
    {"a NaN lower bound", {nan, 1.0f}, {-5.0f, 1.5f}, {-5.0f, 0.5f}},
    {"a NaN upper bound", {-1.0f, nan}, {-1.5f, 5.0f}, {-0.5f, 5.0f}},
    {"a bound of -0 is 0", {-0.0f, 0.0f},
     {0.0f, -0.0f, -0.25f, 0.25f}, {0.0f, -0.0f, 0.25f, -0.25f}},
};

TEST(Foldback, FoldsEverySampleBitExactly) {
    stub::expect_rows("kv_foldback~", rows);
}

}  // namespace
