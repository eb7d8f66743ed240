// kv_foldback~.

#include <gtest/gtest.h>

#include <limits>

#include "tests/perform/antialias_checks.hpp"
#include "tests/perform/checks.hpp"

namespace {

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();
// The NaN an invalid operation produces, kept apart from the plain nan above. Folding inf at 1
// computes inf - 2(inf - 1), which is inf - inf, whereas a NaN input fails both bound tests and is
// copied through.
const t_float made_nan = stub::invalid_nan();

TEST(Foldback, RegistersWithTwoFloatArguments) {
    stub::expect_shape("kv_foldback~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT},
                                        .float_inlets = 2,
                                        .free_routine = true,
                                        .selectors = {"dsp", "antialias"}});
}

TEST(Foldback, BoundsDefaultToMinusOneAndOneAndAreNotReordered) {
    // Each argument falls back on its own: a 0, -0 or NaN takes that bound's default while the
    // other stays, so {0, 2} gives -1 and 2. A bound of exactly 0 therefore can't come from a
    // creation argument.
    stub::expect_creation("kv_foldback~", {{{}, {-1.0f, 1.0f}},
                                           {{0.0f, 0.0f}, {-1.0f, 1.0f}},
                                           {{-0.0f, -0.0f}, {-1.0f, 1.0f}},
                                           {{nan, nan}, {-1.0f, 1.0f}},
                                           {{-0.5f}, {-0.5f, 1.0f}},
                                           {{0.0f, 2.0f}, {-1.0f, 2.0f}},
                                           {{1.0f, -1.0f}, {1.0f, -1.0f}}});
}

// Each row gives the bounds, the input and the expected output. A sample is mirrored once at most,
// so the result may still lie outside the window: 4 at the upper bound 1 gives 4 - 2(4 - 1) = -2.
// With swapped bounds, 0.5 is below 1 and gives 0.5 - 2(0.5 - 1) = 1.5, while 1 passes that test
// and folds at -1 to 1 - 2(1 + 1) = -3.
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

namespace {

// The antialias mode: the default bounds, and swapped ones, whose fold
// jumps at 1.
const aacheck::Subject folds = {.what = "defaults", .name = "kv_foldback~",
                                .plain_alias = -14.5, .most_alias = -60,
                                .linear_when_quiet = true};

TEST(FoldbackAntialias, MeetsTheFigures) {
    aacheck::expect_figures(folds);
}

TEST(FoldbackAntialias, HasAFixedLatency) {
    aacheck::expect_fixed_latency(folds);
}

TEST(FoldbackAntialias, IsExactWhenOff) {
    aacheck::expect_exact_when_off(folds);
    // Swapped bounds leave no sample unfolded, and the output drops from about 1 to -3 as the
    // input reaches 1, so this case covers a curve with a jump, which the default bounds don't
    // have.
    aacheck::expect_exact_when_off({.what = "swapped", .name = "kv_foldback~", .args = {1.0f, -1.0f}});
}

TEST(FoldbackAntialias, SwitchesAndFollowsItsBoundsWithoutClicks) {
    // Both new values, 0.75 and -0.5, lie inside the default window, so the lower bound stays
    // below the upper one throughout.
    aacheck::expect_no_clicks(folds, 2, 0.75f);
    aacheck::expect_no_clicks(folds, 1, -0.5f);
}

TEST(FoldbackAntialias, RecoversFromBadInput) {
    aacheck::expect_recovers_from_bad_input(folds);
}

TEST(FoldbackAntialias, KeepsChannelsApart) {
    aacheck::expect_channels_apart(folds);
}

}  // namespace
