// kv_ustep~ in the real host.

#include <limits>

#include "tests/host/harness.hpp"

namespace {

using host::Signal;

// A NaN does not reach the threshold, so it is treated like a sample below it: mode 1 passes it on
// and mode 0 gives 0.
const float nan = std::numeric_limits<float>::quiet_NaN();
// Plus infinity steps to 1 in both modes. Minus infinity is below the threshold, so mode 1 passes
// it unchanged.
const float inf = std::numeric_limits<float>::infinity();

// 0.5 sits exactly on the default threshold and must step. 0.4 would step too if the threshold
// were 0, which is how the cases with a threshold argument of 0 show that 0.5 is used instead.
const Signal probe{0.4f, 0.5f, 0.9f, -0.8f};
// Mode 0 gives 0 below the threshold and 1 from the threshold up.
const Signal mode_0_step{0.0f, 1.0f, 1.0f, 0.0f};
// Only the samples below the threshold differ from mode 0: 0.4 and -0.8 come out as they went in.
const Signal mode_1_step{0.4f, 1.0f, 1.0f, -0.8f};

// The threshold 0 means different things by route: as a creation argument it selects the default
// 0.5, but sent to the inlet it is taken as it is. The cases hold both behaviours in place.
const std::vector<host::Case> &ustep_cases() {
    // In the mode inlet case the constant 0.25 stays below 0.5, so the output shows the mode
    // alone: 0.25 for mode 1 and 0 for mode 0. 1.9 works as 1, -0.9 truncates to 0, 2 works as 1
    // and -1 as 0. With the threshold inlet, 0.25 passes while the threshold is 0.5 and becomes 1
    // once it is 0.
    static const std::vector<host::Case> cases = {
        {.name = "defaults mode 0 threshold 0.5",
         .object = "kv_ustep~",
         .inputs = {{0.4f, 0.5f, 0.6f, -1.0f}},
         .expected = {{0.0f, 1.0f, 1.0f, 0.0f}}},
        {.name = "mode 1 passes the input below",
         .object = "kv_ustep~ 1",
         .inputs = {probe},
         .expected = {mode_1_step}},
        {.name = "creation mode 5 becomes 1",
         .object = "kv_ustep~ 5",
         .inputs = {probe},
         .expected = {mode_1_step}},
        {.name = "creation mode minus 2 becomes 0",
         .object = "kv_ustep~ -2",
         .inputs = {probe},
         .expected = {mode_0_step}},
        {.name = "creation mode 0.7 works as 0",
         .object = "kv_ustep~ " + host::text(0.7f),
         .inputs = {probe},
         .expected = {mode_0_step}},
        {.name = "threshold argument 0 gives 0.5",
         .object = "kv_ustep~ 1 0",
         .inputs = {probe},
         .expected = {mode_1_step}},
        {.name = "threshold argument minus zero gives 0.5",
         .object = "kv_ustep~ 1 -0",
         .inputs = {probe},
         .expected = {mode_1_step}},
        {.name = "threshold argument",
         .object = "kv_ustep~ 0 " + host::text(-0.25f),
         .inputs = {{-0.3f, -0.25f, 0.0f}},
         .expected = {{0.0f, 1.0f, 1.0f}}},
        {.name = "special samples",
         .object = "kv_ustep~ 1",
         .inputs = {{nan, inf, -inf, -0.0f}},
         .expected = {{nan, 1.0f, -inf, -0.0f}}},
        {.name = "special samples in mode 0",
         .object = "kv_ustep~",
         .inputs = {{nan, inf, -inf}},
         .expected = {{0.0f, 1.0f, 0.0f}}},
        {.name = "mode inlet works with the integer part from the next block",
         .object = "kv_ustep~",
         .inputs = {Signal(6 * host::tick, 0.25f)},
         .messages = {{1, 1, host::text(1.9f)}, {2, 1, host::text(-0.9f)}, {3, 1, "2"},
                      {4, 1, "-1"}, {5, 1, "1"}},
         .expected = {host::blocks_of({0.0f, 0.25f, 0.0f, 0.25f, 0.0f, 0.25f})}},
        {.name = "threshold inlet 0 sets the threshold to 0",
         .object = "kv_ustep~ 1",
         .inputs = {Signal(2 * host::tick, 0.25f)},
         .messages = {{1, 2, "0"}},
         .expected = {host::blocks_of({0.25f, 1.0f})}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_ustep~ 1",
         .inputs = {{}},
         .messages = {{0, 0, "0.25"}, {1, 0, "0.75"}},
         .expected = {host::blocks_of({0.25f, 1.0f})}},
        // Denormals-are-zero: a subnormal below a threshold of 0 compares as
        // 0 and steps to 1.
        {.name = "subnormals compare as zero under the host",
         .object = "kv_ustep~ 1",
         .inputs = {{-signals::subnormal, signals::subnormal, -0.5f}},
         .messages = {{0, 2, "0"}},
         .expected = {{1.0f, 1.0f, -0.5f}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(UstepHost, ustep_cases)
