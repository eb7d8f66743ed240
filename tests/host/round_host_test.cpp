// kv_round~ in the real host.

#include <limits>

#include "tests/host/harness.hpp"

namespace {

using host::blocks_of;

// NaN has no whole part to keep, so the cases expect 0 for it at resolution 0 and at resolution 1
// alike.
const float nan = std::numeric_limits<float>::quiet_NaN();
// Infinity times a resolution of 0 would be NaN, which is why that case expects a plain 0. At
// resolution 1 minus infinity stops at -2147483648.
const float inf = std::numeric_limits<float>::infinity();

// 0.7 as each Pd reads it, and what resolution 10 makes of it.
const host::Sample seven_tenths = host::Sample(0.7);
// A 4-byte sample holds about 0.69999999, so the product 6.9999999 truncates to 6, and 6 / 10
// gives 0.6.
const host::Sample seven_tenths_rounded = sizeof(host::Sample) == 4 ? 0.6f : host::Sample(0.7);

// These values tell truncation from its neighbours: rounding to nearest would turn 1.6 into 2, and
// rounding down would turn -1.6 into -2.
const host::Signal whole_input = {0.9f, -0.9f, 1.6f, -1.6f, 2.5f};
const host::Signal wholes = {0.0f, 0.0f, 1.0f, -1.0f, 2.0f};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<host::Case> &round_cases() {
    // A message is the block it precedes, the inlet counted from 0 at the left, and its text. In
    // the resolution inlet case, -4 acts on the fourth block: 0.7 * -4 = -2.8 truncates to -2, and
    // -2 / -4 = 0.5. The float -1.8 at resolution 2 goes the same way: -3.6, -3, -1.5.
    static const std::vector<host::Case> cases = {
        {.name = "no argument rounds to whole numbers toward zero",
         .object = "kv_round~",
         .inputs = {whole_input},
         .expected = {wholes}},
        {.name = "creation argument 0 gives resolution 1",
         .object = "kv_round~ 0",
         .inputs = {whole_input},
         .expected = {wholes}},
        {.name = "creation argument minus zero gives resolution 1",
         .object = "kv_round~ -0",
         .inputs = {whole_input},
         .expected = {wholes}},
        {.name = "creation argument sets the resolution",
         .object = "kv_round~ 4",
         .inputs = {{0.3f, 0.9f, -0.9f, 1.6f, -1.6f}},
         .expected = {{0.25f, 0.75f, -0.75f, 1.5f, -1.5f}}},
        // 0.7f times 10 is exactly a little below 7; the double 0.7 times 10
        // rounds to 7, so pd64 keeps 0.7.
        {.name = "the exact product truncates",
         .object = "kv_round~ 10",
         .inputs = {{seven_tenths}},
         .expected = {{seven_tenths_rounded}}},
        // Resolution 0 from the inlet has no grid: silence, not NaN.
        {.name = "resolution inlet takes effect from the next block",
         .object = "kv_round~",
         .inputs = {blocks_of({seven_tenths, seven_tenths, seven_tenths, seven_tenths})},
         .messages = {{1, 1, "10"}, {2, 1, "0"}, {3, 1, "-4"}},
         .expected = {blocks_of({0.0f, seven_tenths_rounded, 0.0f, 0.5f})}},
        {.name = "resolution 0 silences every sample",
         .object = "kv_round~",
         .inputs = {{-3.0f, inf, nan, -0.0f}},
         .messages = {{0, 1, "0"}},
         .expected = {{0.0f, 0.0f, 0.0f, 0.0f}}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_round~ 2",
         .inputs = {{}},
         .messages = {{0, 0, "-1.8"}},
         .expected = {host::Signal(4, -1.5f)}},
        {.name = "products beyond the integer range saturate",
         .object = "kv_round~",
         .inputs = {{3e9f, -inf, nan}},
         .expected = {{host::float_figure(2147483648.0f, host::Sample(2147483647.0)),
                       -2147483648.0f, 0.0f}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(RoundHost, round_cases)
