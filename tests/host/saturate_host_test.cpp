// kv_saturate~ in the real host.

#include "tests/host/harness.hpp"

namespace {

using host::blocks_of;

// The bent value of a sample past the threshold, in the suite's sample type:
// the curve argument and the multiplier's headroom rounded to samples, the
// divisor's headroom in double, the result rounded once. 0.784 and 0.296 as
// pd gives them, checked there.
host::Sample bent(host::Sample s, double threshold) {
    const double room = 1.0 - threshold;
    const double sign = s > 0 ? 1.0 : -1.0;
    const double a = static_cast<host::Sample>((sign * s - threshold) / (room * 1.5));
    const double curve = a >= 1.0 ? 1.0 : a * (1.5 - 0.5 * a * a);
    return static_cast<host::Sample>(sign * (threshold + static_cast<host::Sample>(room) * curve));
}
const host::Sample knee_08 = host::float_figure(0.784f, bent(0.8f, 0.5));
const host::Sample curve_03 = host::float_figure(0.296f, bent(0.3f, 0.0));

const host::Signal hard_input = {0.3f, 0.8f, 1.0f, -1.0f, 1.25f, -2.0f};
const host::Signal hard_clipped = {0.3f, 0.8f, 1.0f, -1.0f, 1.0f, -1.0f};

const std::vector<host::Case> &saturate_cases() {
    static const std::vector<host::Case> cases = {
        {.name = "no argument clips hard at one",
         .object = "kv_saturate~",
         .inputs = {hard_input},
         .expected = {hard_clipped}},
        {.name = "creation argument 0 gives threshold 1",
         .object = "kv_saturate~ 0",
         .inputs = {hard_input},
         .expected = {hard_clipped}},
        {.name = "creation argument minus zero gives threshold 1",
         .object = "kv_saturate~ -0",
         .inputs = {hard_input},
         .expected = {hard_clipped}},
        // 0.784 comes out only with the curve value unrounded.
        {.name = "creation argument sets the threshold",
         .object = "kv_saturate~ 0.5",
         .inputs = {{0.3f, 0.5f, 0.8f, -0.8f, 1.25f, 2.0f}},
         .expected = {{0.3f, 0.5f, knee_08, -knee_08, 1.0f, 1.0f}}},
        {.name = "a threshold above one bends upward",
         .object = "kv_saturate~ 2",
         .inputs = {{0.8f, 1.25f, 2.0f, 2.75f, 4.0f}},
         .expected = {{0.8f, 1.25f, 2.0f, 2.6875f, 3.0f}}},
        // Only the inlet can set 0: the pure curve, under which zero comes out as -0.
        {.name = "threshold 0 from the inlet",
         .object = "kv_saturate~",
         .inputs = {{0.3f, 0.75f, -0.75f, 1.5f, 0.0f}},
         .messages = {{0, 1, "0"}},
         .expected = {{curve_03, 0.6875f, -0.6875f, 1.0f, -0.0f}}},
        {.name = "threshold inlet takes effect from the next block",
         .object = "kv_saturate~",
         .inputs = {blocks_of({0.8f, 0.8f, 0.75f})},
         .messages = {{1, 1, "0.5"}, {2, 1, "0"}},
         .expected = {blocks_of({0.8f, knee_08, 0.6875f})}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_saturate~ 0.5",
         .inputs = {{}},
         .messages = {{0, 0, "-0.8"}},
         .expected = {host::Signal(4, host::float_figure(-0.784f, bent(host::Sample(-0.8), 0.5)))}},
        // "sigmoid" is registered with a number and does nothing with it: no
        // crash, no console line, the same samples.
        {.name = "sigmoid changes nothing",
         .object = "kv_saturate~ 0.5",
         .inputs = {blocks_of({0.8f, 0.8f, 0.8f})},
         .messages = {{0, 0, "sigmoid 0.5"}, {1, 0, "sigmoid 0.5"}, {2, 0, "sigmoid -3"}},
         .expected = {blocks_of({knee_08, knee_08, knee_08})}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(SaturateHost, saturate_cases)
