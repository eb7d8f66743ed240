// kv_split~ in the real host.

#include <limits>

#include "tests/host/harness.hpp"

namespace {

using host::Signal;

// A NaN is neither below nor above a threshold. The special samples case pins it to the left
// outlet, with 0 at the right.
const float nan = std::numeric_limits<float>::quiet_NaN();
// Infinities are split like other numbers: against -1, minus infinity goes left and plus infinity
// goes right.
const float inf = std::numeric_limits<float>::infinity();

// Expected signals are listed left outlet first. A sample leaves unchanged through one outlet
// while the other gives 0 at that position, so both lists are needed to catch a sample that is
// lost or sent twice.
const std::vector<host::Case> &split_cases() {
    // A sample equal to the threshold goes right, while 0.49999997, the float just below 0.5, goes
    // left. Minus zero equals a threshold of 0, so it goes right and keeps its sign. In the
    // threshold inlet case 0.3 is below 0.5, then above 0, then equal to 0.3; the last threshold
    // is made from the same float as the samples, because the equality must be exact.
    static const std::vector<host::Case> cases = {
        {.name = "default threshold 0",
         .object = "kv_split~",
         .inputs = {{-0.5f, 0.0f, 0.5f, -0.0f}},
         .expected = {{-0.5f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f, -0.0f}}},
        {.name = "creation argument 0 gives threshold 0",
         .object = "kv_split~ 0",
         .inputs = {{-0.5f, 0.0f, -0.0f}},
         .expected = {{-0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, -0.0f}}},
        {.name = "creation argument minus zero gives threshold plus zero",
         .object = "kv_split~ -0",
         .inputs = {{-0.5f, -0.0f, 0.25f}},
         .expected = {{-0.5f, 0.0f, 0.0f}, {0.0f, -0.0f, 0.25f}}},
        {.name = "threshold 0.5 sends an equal sample right",
         .object = "kv_split~ 0.5",
         .inputs = {{0.3f, 0.5f, 0.7f, 0.49999997f}},
         .expected = {{0.3f, 0.0f, 0.0f, 0.49999997f}, {0.0f, 0.5f, 0.7f, 0.0f}}},
        {.name = "special samples",
         .object = "kv_split~ " + host::text(-1.0f),
         .inputs = {{nan, -inf, inf, -1.0f, 3e38f}},
         .expected = {{nan, -inf, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, inf, -1.0f, 3e38f}}},
        {.name = "threshold inlet takes effect from the next block",
         .object = "kv_split~ 0.5",
         .inputs = {Signal(3 * host::tick, 0.3f)},
         .messages = {{1, 1, "0"}, {2, 1, host::text(0.3f)}},
         .expected = {host::blocks_of({0.3f, 0.0f, 0.0f}), host::blocks_of({0.0f, 0.3f, 0.3f})}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_split~ 0.5",
         .inputs = {{}},
         .messages = {{0, 0, "0.25"}, {1, 0, "0.75"}},
         .expected = {host::blocks_of({0.25f, 0.0f}), host::blocks_of({0.0f, 0.75f})}},
        // Pd runs DSP with denormals-are-zero: a subnormal sample compares as
        // 0, so it goes right against a threshold of 0 whatever its sign, and
        // leaves with its bits.
        {.name = "subnormals compare as zero under the host",
         .object = "kv_split~",
         .inputs = {{-signals::subnormal, signals::subnormal, -0.5f}},
         .expected = {{0.0f, 0.0f, -0.5f}, {-signals::subnormal, signals::subnormal, 0.0f}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(SplitHost, split_cases)
