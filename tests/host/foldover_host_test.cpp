// kv_foldover~ in the real host.

#include "tests/host/harness.hpp"

namespace {

using host::blocks_of;

// The samples cover both signs, the peak of the curve at 1, and two values far enough beyond it to
// fold back.
const host::Signal cubic_input = {0.5f, -0.5f, 1.0f, 2.0f, 3.0f};
// Each value is 1.5v - 0.5v^3: 0.5 gives 0.75 - 0.0625 = 0.6875, and 2 gives 3 - 4 = -1. Nothing
// is clipped, so 3 gives 4.5 - 13.5 = -9.
const host::Signal cubic = {0.6875f, -0.6875f, 1.0f, -1.0f, -9.0f};

// The input is multiplied by 1 + drive before the bias is added, and the sum enters the cubic.
// With drive 1 and bias 0.5, the sample 0.5 becomes 1.5 and comes out as 2.25 - 1.6875 = 0.5625.
// Messages change one value and keep the other: in the last block of the inlet case drive -1 makes
// the gain 0, so only the earlier bias of -1 is left, and the cubic gives -1.
const std::vector<host::Case> &foldover_cases() {
    static const std::vector<host::Case> cases = {
        {.name = "no arguments give the cubic itself",
         .object = "kv_foldover~",
         .inputs = {cubic_input},
         .expected = {cubic}},
        {.name = "creation arguments 0 give no drive and no bias",
         .object = "kv_foldover~ 0 0",
         .inputs = {cubic_input},
         .expected = {cubic}},
        {.name = "creation arguments minus zero give no drive and no bias",
         .object = "kv_foldover~ -0 -0",
         .inputs = {cubic_input},
         .expected = {cubic}},
        {.name = "creation arguments set drive and bias",
         .object = "kv_foldover~ 1 0.5",
         .inputs = {{0.25f, -0.25f, 0.5f}},
         .expected = {{1.0f, 0.0f, 0.5625f}}},
        {.name = "drive and bias inlets take effect from the next block",
         .object = "kv_foldover~",
         .inputs = {blocks_of({0.5f, 0.5f, 0.5f, 0.5f})},
         .messages = {{1, 1, "1"}, {2, 2, "-1"}, {3, 1, "-1"}},
         .expected = {blocks_of({0.6875f, 1.0f, 0.0f, -1.0f})}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_foldover~",
         .inputs = {{}},
         .messages = {{0, 0, "2"}},
         .expected = {host::Signal(4, -1.0f)}},
        // The gain 1 + drive is rounded to float; unrounded it would give -0.999850512.
        {.name = "the gain is rounded to float",
         .object = "kv_foldover~ " + host::text(-6.3e-7f),
         .inputs = {{-0.99f}},
         .expected = {{host::float_figure(-0.999850452f, [] {
             using host::Sample;
             // With 32-bit samples, floats just below 1 are 2^-24 apart. The drive is about 10.57
             // such steps and rounds to 11, making the gain about 0.999999344; that shift is what
             // the case detects.
             const Sample gain = static_cast<Sample>(static_cast<double>(Sample(-6.3e-7f)) + 1.0);
             const double v = static_cast<Sample>(static_cast<double>(Sample(-0.99f)) * gain);
             return static_cast<Sample>(1.5 * v - 0.5 * v * v * v);
         }())}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(FoldoverHost, foldover_cases)
