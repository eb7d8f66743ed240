// kv_freqdiv~ in the real host.

#include "tests/host/harness.hpp"
#include "tests/signals.hpp"

namespace {

// Sums of samples, as the divider's window forms them.
using S = host::Sample;

using host::Signal;
using signals::joined;
using signals::repeated;

// A crossing falls on every second sample. The first sample is one as well, since the divider
// starts from a previous sample of 0; divisor 2 therefore already answers at sample 0.
const Signal square4 = {0.5f, 0.5f, -0.5f, -0.5f};
// Every sample is a crossing, the fastest flipping an input can ask for. A divisor that must never
// flip, or must stop flipping, is tested hardest here.
const Signal alternating = {0.5f, -0.5f};
// The first two samples are 0 because no earlier samples have filled the window yet. The flip at
// sample 2 then averages the two before it.
const Signal divide_by_1 = {0, 0, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f};
// From sample 2 on this equals divide_by_1. Only the start differs, because here the crossing
// sample is in the window before the average is taken.
const Signal divide_by_2 = {0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f};
// Divisor 3 on square4: a period of 8 against the input's 4.
const Signal divide_by_3 =
    joined({{0, 0}, repeated({0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, -0.5f}, 398)});

// At a flip the output changes sign and takes the mean magnitude of the samples gathered since the
// previous flip, then holds it. For 0.2, 0.4, -0.6, -0.8, 0.1, divisor 1 averages 0.2 and 0.4 at
// sample 2 and gives -0.3; divisor 2 includes the crossing sample, averages 0.4 and 0.6 and gives
// -0.5. From divisor 2 up, a flip takes one crossing fewer than the divisor, so divisor 3 flips at
// every second crossing.
const std::vector<host::Case> &freqdiv_cases() {
    // A sample moving away from 0 counts as a crossing even without a change of sign, while
    // arriving at 0 does not: in 1, 0, 1 the flip comes at the third sample, with (1 + 0) / 2 as
    // its level.
    static const std::vector<host::Case> cases = {
        {.name = "no argument divides by 1",
         .object = "kv_freqdiv~",
         .inputs = {repeated(square4, 9)},
         .expected = {divide_by_1}},
        {.name = "argument 0 divides by 1",
         .object = "kv_freqdiv~ 0",
         .inputs = {repeated(square4, 9)},
         .expected = {divide_by_1}},
        {.name = "divisor 2 flips at every crossing after adding the sample",
         .object = "kv_freqdiv~ 2",
         .inputs = {repeated(square4, 9)},
         .expected = {divide_by_2}},
        {.name = "divisor 2.9 is divisor 2",
         .object = "kv_freqdiv~ 2.9",
         .inputs = {repeated(square4, 9)},
         .expected = {divide_by_2}},
        {.name = "divisor 3 halves the frequency over many blocks",
         .object = "kv_freqdiv~ 3",
         .inputs = {repeated(square4, 400)},
         .expected = {divide_by_3}},
        {.name = "the two averaging windows, divisor 1",
         .object = "kv_freqdiv~ 1",
         .inputs = {{0.2f, 0.4f, -0.6f, -0.8f, 0.1f}},
         .expected = {{0, 0, -((S(0.2f) + S(0.4f)) / 2), -((S(0.2f) + S(0.4f)) / 2),
                       (S(0.6f) + S(0.8f)) / 2}}},
        {.name = "the two averaging windows, divisor 2",
         .object = "kv_freqdiv~ 2",
         .inputs = {{0.2f, 0.4f, -0.6f, -0.8f, 0.1f}},
         .expected = {{0.2f, 0.2f, -((S(0.4f) + S(0.6f)) / 2), -((S(0.4f) + S(0.6f)) / 2),
                       (S(0.8f) + S(0.1f)) / 2}}},
        {.name = "touching 0 counts as a crossing",
         .object = "kv_freqdiv~",
         .inputs = {{1, 0, 1, 0, -1, 0, -1}},
         .expected = {{0, 0, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f}}},
        {.name = "a negative argument stays and never flips",
         .object = "kv_freqdiv~ -3",
         .inputs = {repeated(alternating, 200)},
         .expected = {Signal(200, 0.0f)}},
        // Four crossings in the first block leave the remainder 4 of a new
        // divisor 5: the next block flips at its first sample, no crossing.
        {.name = "a divisor sent between blocks holds from the next block",
         .object = "kv_freqdiv~ 6",
         .inputs = {joined({{0.5f, -0.5f, 0.5f, -0.5f}, Signal(62, -0.5f)})},
         .messages = {{1, 1, "5"}},
         .expected = {joined({Signal(host::tick, 0.0f), {0.5f, 0.5f}})}},
        {.name = "divisor 0.5 sent to the inlet freezes the output",
         .object = "kv_freqdiv~",
         .inputs = {repeated(alternating, 2 * host::tick)},
         .messages = {{1, 1, "0.5"}},
         .expected = {joined({{0}, repeated({-0.5f, 0.5f}, host::tick - 1),
                              Signal(host::tick, -0.5f)})}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(FreqdivHost, freqdiv_cases)
