// kv_harmgen~ in the real host.

#include <limits>
#include <string>

#include "tests/host/harness.hpp"
#include "tests/signals.hpp"

namespace {

using host::Signal;
using signals::joined;

using host::Sample;

const Sample nan = std::numeric_limits<Sample>::quiet_NaN();
const Sample inf = std::numeric_limits<Sample>::infinity();

// The DC blocker's pole, the decimal read once as a sample.
const Sample pole = Sample(0.999);

// The DC blocker's output while the shaper's output stands at `standing`:
// each sample 0.999 times the one before plus `standing`, less `standing`
// again, in double, rounded to a sample. For floats that is the product
// itself (both sums are exact in double); a double rounds them.
Signal decay(Sample first, std::size_t count, Sample standing = 0) {
    Signal out{first};
    while (out.size() < count)
        out.push_back(static_cast<Sample>(pole * static_cast<double>(out.back()) + standing -
                                          standing));
    return out;
}

// The default polynomial on silence: -0.1 as a sample.
const Sample quiet = Sample(-0.1);

// A shaper input whose output overflows the sample type.
const Sample overflowing = sizeof(Sample) == 4 ? 1e5f : 1e31f;

// Long enough a silence for the blocker's decay to reach the subnormal range.
const std::size_t decay_length = sizeof(Sample) == 4 ? 81000 : 720000;

// The blocker's decay from 0.999 / 2 - 1/2 into the subnormal range, as Pd
// flushes it.
Signal host_flushed_decay() {
    return signals::decay_to_zero(static_cast<Sample>(pole * 0.5 - 0.5), pole, decay_length);
}

// Messages at block `block` that set weight `k` (1 to 10) to `value` and the
// other nine to 0.
std::vector<host::Message> only_weight(int block, int k, const std::string &value) {
    std::vector<host::Message> messages;
    for (int inlet = 1; inlet <= 10; inlet++)
        messages.push_back({block, inlet, inlet == k ? value : "0"});
    return messages;
}

// amp3 = 7 and the other nine 1: S = 16, and at 1/2 the shaper gives
// (T1 + T2 + 7 T3 + T4 + ... + T10)(1/2) / 16 = -7.5 / 16 exactly.
const Sample seven_at_half = -0.46875f;

const std::vector<host::Case> &harmgen_cases() {
    static const std::vector<host::Case> cases = [] {
        std::vector<host::Case> table = {
            {.name = "defaults on silence give -0.1 and then decay",
             .object = "kv_harmgen~",
             .expected = {decay(quiet, 300, quiet)}},
            {.name = "a zero argument means 1 and the third weight is amp3",
             .object = "kv_harmgen~ 0 0 7",
             .inputs = {Signal(300, 0.5f)},
             .expected = {decay(seven_at_half, 300, seven_at_half)}},
            {.name = "a symbol argument counts as 0",
             .object = "kv_harmgen~ 1 loud 7",
             .inputs = {Signal(300, 0.5f)},
             .expected = {decay(seven_at_half, 300, seven_at_half)}},
            {.name = "arguments after the tenth are ignored",
             .object = "kv_harmgen~ 1 1 7 1 1 1 1 1 1 1 99 -5",
             .inputs = {Signal(300, 0.5f)},
             .expected = {decay(seven_at_half, 300, seven_at_half)}},
            {.name = "a float at the left inlet is the input when no signal is connected",
             .object = "kv_harmgen~ 0 0 7",
             .messages = {{0, 0, "0.5"}},
             .expected = {decay(seven_at_half, 300, seven_at_half)}},
            {.name = "weights set to 0 take hold at the next block",
             .object = "kv_harmgen~",
             .messages = only_weight(1, 0, "0"),
             .expected = {[] {
                 // y drops from -0.1 to 0: the first sample of the next block
                 // is 0.999 times the last output minus the last y.
                 const Signal first = decay(quiet, host::tick, quiet);
                 const Sample next =
                     static_cast<Sample>(pole * double(first.back()) - static_cast<double>(quiet));
                 return joined({first, decay(next, host::tick)});
             }()}},
            // Pd flushes the blocker's decay to zero where it turns subnormal,
            // as the class itself does where the host does not: the first
            // such sample is a zero of its sign, and the blocker rests after.
            {.name = "a decay into the subnormal range ends in zeros",
             .object = "kv_harmgen~ 0.5",
             .inputs = {{1.0f}},
             .messages = only_weight(0, 1, "0.5"),
             .expected = {joined({{0.5f}, host_flushed_decay()})}},
            // The DC blocker clears itself where its output goes non-finite:
            // the sample after a burst starts afresh.
            {.name = "NaN and infinite bursts are followed by a fresh start",
             .object = "kv_harmgen~ 0 0 7",
             .inputs = {joined({Signal(5, 0.5f), {nan, inf, -inf}, Signal(200, 0.5f)})},
             .expected = {joined({decay(seven_at_half, 5, seven_at_half), {0, 0, 0},
                                  decay(seven_at_half, 200, seven_at_half)})}},
            {.name = "a shaper output that overflows gives 0 for that sample",
             .object = "kv_harmgen~",
             .inputs = {joined({Signal(3, 0.0f), {overflowing}, Signal(100, 0.0f)})},
             .expected = {joined({decay(quiet, 3, quiet), {0}, decay(quiet, 100, quiet)})}},
        };
        // Each harmonic alone at 3/4, where T1 to T10 take ten different exact
        // values: inlet k + 1 drives Tk.
        const Sample chebyshev_at_three_quarters[] = {
            0.75f, 0.125f, -0.5625f, -0.96875f, -0.890625f,
            -0.3671875f, 0.33984375f, 0.876953125f, 0.9755859375f, 0.58642578125f};
        for (int k = 1; k <= 10; k++) {
            std::string name = "T";
            name.append(std::to_string(k)).append(" alone through its inlet");
            table.push_back({.name = name,
                             .object = "kv_harmgen~",
                             .inputs = {Signal(200, 0.75f)},
                             .messages = only_weight(0, k, "1"),
                             .expected = {decay(chebyshev_at_three_quarters[k - 1], 200,
                                                chebyshev_at_three_quarters[k - 1])}});
        }
        return table;
    }();
    return cases;
}

}  // namespace

KV_HOST_SUITE(HarmgenHost, harmgen_cases)
