// kv_diode~ in the real host.

#include "tests/host/harness.hpp"

namespace {

using host::blocks_of;

const host::Signal stage_input = {0.8f, -0.8f, -0.5f};

// The cases pin down how a fractional mode blends its two neighbours. For -0.5, mode 0 gives -0.5,
// mode 1 gives 0 and mode 2.5 gives 0.25; mode 0.5 lies halfway between the first two at -0.25,
// and mode 4 is silent. A positive 0.8 comes out the same at modes 0 and 1.5, so the negative
// samples of stage_input are what tell those modes apart.
const std::vector<host::Case> &diode_cases() {
    // In the left-inlet case the host parses the text -0.8 itself, so the expected value is
    // host::Sample(0.8) and not 0.8f, which would differ if a sample were wider than a float.
    // Modes 0 and -1 both sound dry, but only the subnormal cases separate them: mode 0 still goes
    // through the crossfade's arithmetic, while mode -1 copies the sample.
    static const std::vector<host::Case> cases = {
        {.name = "no argument passes the signal dry",
         .object = "kv_diode~",
         .inputs = {stage_input},
         .expected = {stage_input}},
        {.name = "creation argument 0 gives mode 0",
         .object = "kv_diode~ 0",
         .inputs = {stage_input},
         .expected = {stage_input}},
        {.name = "creation argument minus zero gives mode 0",
         .object = "kv_diode~ -0",
         .inputs = {stage_input},
         .expected = {stage_input}},
        {.name = "creation argument sets the mode",
         .object = "kv_diode~ 1.5",
         .inputs = {stage_input},
         .expected = {{0.8f, 0.4f, 0.25f}}},
        {.name = "mode inlet takes effect from the next block",
         .object = "kv_diode~ 0.5",
         .inputs = {blocks_of({-0.5f, -0.5f, -0.5f, -0.5f, -0.5f})},
         .messages = {{1, 1, "1"}, {2, 1, "2.5"}, {3, 1, "0"}, {4, 1, "4"}},
         .expected = {blocks_of({-0.25f, 0.0f, 0.25f, -0.5f, 0.0f})}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_diode~ 2",
         .inputs = {{}},
         .messages = {{0, 0, "-0.8"}},
         .expected = {host::Signal(4, host::Sample(0.8))}},
        {.name = "one sample blocks",
         .object = "kv_diode~ 2.5",
         .inputs = {stage_input},
         .expected = {{0.4f, 0.4f, 0.25f}},
         .block = "1"},
        // Under the host's denormals-are-zero a subnormal in the crossfade's
        // arithmetic counts as 0, while a dry sample is copied bits and all.
        {.name = "subnormals flush in the crossfade but pass dry",
         .object = "kv_diode~",
         .inputs = {{signals::subnormal, -signals::subnormal}},
         .expected = {{0.0f, 0.0f}}},
        {.name = "subnormals pass dry below mode 0",
         .object = "kv_diode~ -1",
         .inputs = {{signals::subnormal, -signals::subnormal}},
         .expected = {{signals::subnormal, -signals::subnormal}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(DiodeHost, diode_cases)
