// kv_sieve~ in the real host.

#include <limits>

#include "tests/host/harness.hpp"

namespace {

using host::Signal;

// A NaN lies in no tenth, yet mode 0 does not let it through: the defaults case expects the held
// -0.1 in its place.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Two samples inside the tenth from 0.5 to 0.6 alternate with two outside it, so each mode passes
// exactly the two that the other one stops. That makes a wrong mode visible from the first sample
// on.
const Signal probe{0.2f, 0.55f, 0.3f, 0.51f};
// 0.55 and 0.51 are stopped, and each is replaced by the last sample that went through, 0.2 and
// then 0.3.
const Signal removed{0.2f, 0.2f, 0.3f, 0.3f};  // mode 0, level 0.5
// 0.2 is stopped before anything has gone through, so the held value is still its starting 0. The
// stopped 0.3 then repeats 0.55.
const Signal kept{0.0f, 0.55f, 0.55f, 0.51f};  // mode 1, level 0.5

// The held sample is state that outlives a block. The cases with several blocks, and the one with
// a block size of 1, fail if it is reset at a block's start.
const std::vector<host::Case> &sieve_cases() {
    // A tenth is the whole part of ten times the value, truncated toward zero. The tenth around
    // zero therefore spans both signs, from above -0.1 to below 0.1, and is twice as wide as the
    // others. Level 0.7f is slightly under 0.7, so 6.9999999 becomes 6 and 0.65 passes while 0.75
    // does not. Level -0.25 gives -2, which takes in -0.2 and -0.29 but not -0.3.
    static const std::vector<host::Case> cases = {
        {.name = "mode 0 holds the last sample over removed ones",
         .object = "kv_sieve~ 0 0.5",
         .inputs = {{0.62f, 0.53f, 0.50f, 0.59f, 0.71f}},
         .expected = {{0.62f, 0.62f, 0.62f, 0.62f, 0.71f}}},
        {.name = "mode 1 keeps only the level's tenth",
         .object = "kv_sieve~ 1 0.5",
         .inputs = {probe},
         .expected = {kept}},
        {.name = "defaults remove the tenth around zero",
         .object = "kv_sieve~",
         .inputs = {{0.05f, -0.05f, 0.2f, 0.09f, -0.1f, 0.0f, nan}},
         .expected = {{0.0f, 0.0f, 0.2f, 0.2f, -0.1f, -0.1f, -0.1f}}},
        {.name = "creation mode 3 becomes 1",
         .object = "kv_sieve~ 3 0.5",
         .inputs = {probe},
         .expected = {kept}},
        {.name = "creation mode minus 1 becomes 0",
         .object = "kv_sieve~ -1 0.5",
         .inputs = {probe},
         .expected = {removed}},
        {.name = "creation mode 0.7 works as 0",
         .object = "kv_sieve~ " + host::text(0.7f) + " 0.5",
         .inputs = {probe},
         .expected = {removed}},
        {.name = "level argument 0 is the tenth around zero",
         .object = "kv_sieve~ 1 0",
         .inputs = {{0.5f, 0.05f, -0.2f, -0.05f}},
         .expected = {{0.0f, 0.05f, 0.05f, -0.05f}}},
        {.name = "level argument minus zero is the tenth around zero",
         .object = "kv_sieve~ 1 -0",
         .inputs = {{0.5f, 0.05f, -0.2f, -0.05f}},
         .expected = {{0.0f, 0.05f, 0.05f, -0.05f}}},
        {.name = "level 0.7 lies in the tenth from 0.6",
         .object = "kv_sieve~ 1 " + host::text(0.7f),
         .inputs = {{0.75f, 0.7f, 0.65f, 0.75f, 0.6f}},
         .expected = {{0.0f, 0.7f, 0.65f, 0.65f, 0.6f}}},
        {.name = "a negative level truncates toward zero",
         .object = "kv_sieve~ 1 " + host::text(-0.25f),
         .inputs = {{-0.3f, -0.29f, -0.35f, -0.2f, -0.19f}},
         .expected = {{0.0f, -0.29f, -0.29f, -0.2f, -0.2f}}},
        {.name = "the held sample carries over into the next blocks",
         .object = "kv_sieve~ 0 0.5",
         .inputs = {host::blocks_of({0.8f, 0.55f, 0.5f})},
         .expected = {host::blocks_of({0.8f, 0.8f, 0.8f})}},
        {.name = "the held sample carries over blocks of one sample",
         .object = "kv_sieve~ 1 0.5",
         .inputs = {probe},
         .expected = {kept},
         .block = "1"},
        {.name = "mode inlet 1.5 works as 1 from the next block and keeps the held sample",
         .object = "kv_sieve~ 0 0.5",
         .inputs = {host::blocks_of({0.8f, 0.9f, 0.55f})},
         .messages = {{1, 1, host::text(1.5f)}},
         .expected = {host::blocks_of({0.8f, 0.8f, 0.55f})}},
        {.name = "mode inlet works with the integer part",
         .object = "kv_sieve~ 1 0.5",
         .inputs = {host::blocks_of({0.8f, 0.55f, 0.8f, 0.9f, 0.52f})},
         .messages = {{1, 1, "2"}, {2, 1, host::text(-0.9f)}, {3, 1, "-1"}, {4, 1, "1"}},
         .expected = {host::blocks_of({0.0f, 0.55f, 0.8f, 0.9f, 0.52f})}},
        {.name = "level inlet takes effect from the next block",
         .object = "kv_sieve~ 1 0.5",
         .inputs = {host::blocks_of({0.55f, 0.35f, 0.35f, 0.05f})},
         .messages = {{2, 2, host::text(0.3f)}, {3, 2, "0"}},
         .expected = {host::blocks_of({0.55f, 0.55f, 0.35f, 0.05f})}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_sieve~ 0 0.5",
         .inputs = {{}},
         .messages = {{0, 0, "0.25"}, {1, 0, "0.5"}},
         .expected = {host::blocks_of({0.25f, 0.25f})}},
        // Denormals-are-zero: a subnormal lies in the tenth around zero and,
        // when it goes through, keeps its bits.
        {.name = "subnormals go through with their bits",
         .object = "kv_sieve~ 1 0",
         .inputs = {{0.5f, signals::subnormal, 0.5f, -signals::subnormal}},
         .expected = {{0.0f, signals::subnormal, signals::subnormal, -signals::subnormal}}},
    };
    return cases;
}

}  // namespace

// In the mode inlet case, 0.55 in the second block shows that 2 works as 1, since mode 0 would
// repeat the held 0. 0.9 in the fourth shows that -1 works as 0, since mode 1 would repeat 0.8.
KV_HOST_SUITE(SieveHost, sieve_cases)
