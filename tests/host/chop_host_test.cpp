// kv_chop~ in the real host.

#include <cmath>
#include <limits>

#include "tests/host/harness.hpp"

namespace {

using host::Signal;

// NaN serves on both sides of the special-samples case: as a sample it has to pass at control -1,
// and as a control it has to count as not positive, because NaN > 0 is false. It does not even
// equal itself, so a plain == could not confirm it in an expected signal.
const float nan = std::numeric_limits<float>::quiet_NaN();
// The default factor is 0 and infinity times 0 is NaN, so an infinite sample that was multiplied
// by mistake would show up as NaN instead of passing unchanged.
const float inf = std::numeric_limits<float>::infinity();

Signal constant(std::size_t count, float value) {
    // The parentheses matter: in braces the two values would be read as a list of samples, not as
    // a length and a fill value.
    return Signal(count, value);
}

// The second input is the control: where it is above 0 the sample is multiplied by the factor,
// elsewhere it is copied. At factor 2 a held input of 0.5 under controls 1, 0, 1 gives 1, 0.5, 1,
// and the fourth expected value, 0.5, shows that past the end of its list the control no longer
// chops.
const std::vector<host::Case> &chop_cases() {
    static const std::vector<host::Case> cases = {
        {.name = "default factor mutes under a positive control",
         .object = "kv_chop~",
         .inputs = {{0.8f, 0.8f, 0.8f, -0.3f, 0.5f}, {1.0f, 0.0f, -1.0f, 1.0f, 1e-30f}},
         .expected = {{0.0f, 0.8f, 0.8f, -0.0f, 0.0f}}},
        {.name = "creation argument 0 gives factor plus zero",
         .object = "kv_chop~ 0",
         .inputs = {{0.8f, -0.8f}, {1.0f, 1.0f}},
         .expected = {{0.0f, -0.0f}}},
        {.name = "creation argument minus zero gives factor plus zero",
         .object = "kv_chop~ -0",
         .inputs = {{0.8f, -0.8f}, {1.0f, 1.0f}},
         .expected = {{0.0f, -0.0f}}},
        {.name = "creation argument scales",
         .object = "kv_chop~ 0.5",
         .inputs = {{0.8f, 0.8f, -0.8f}, {1.0f, 0.0f, 1.0f}},
         .expected = {{0.4f, 0.8f, -0.4f}}},
        {.name = "alias with an argument behaves the same",
         .object = "kv.chop~ 0.5",
         .inputs = {{0.8f, 0.8f, -0.8f}, {1.0f, 0.0f, 1.0f}},
         .expected = {{0.4f, 0.8f, -0.4f}}},
        {.name = "factor inlet takes effect from the next block",
         .object = "kv_chop~ 0.25",
         .inputs = {constant(4 * host::tick, 1.0f), constant(4 * host::tick, 1.0f)},
         .messages = {{1, 2, "3"}, {2, 2, "0"}, {3, 2, "-1"}},
         .expected = {[] {
             // Input and control are both 1 here, so each block of output is simply the factor in
             // force. The first block still has the creation argument, 0.25.
             Signal out = constant(host::tick, 0.25f);
             // One block per message, in the order sent. The 0 must mute: sent to the inlet it is
             // a real factor.
             for (float factor : {3.0f, 0.0f, -1.0f})
                 out.insert(out.end(), host::tick, factor);
             return out;
         }()}},
        {.name = "special samples pass bit for bit where the control is not positive",
         .object = "kv_chop~",
         .inputs = {{-0.0f, nan, inf, -inf, signals::subnormal, 3e38f},
                    {0.0f, -1.0f, nan, -0.0f, -inf, 0.0f}},
         .expected = {{-0.0f, nan, inf, -inf, signals::subnormal, 3e38f}}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_chop~ 2",
         .inputs = {{}, {1.0f, 0.0f, 1.0f}},
         .messages = {{0, 0, "0.5"}},
         .expected = {{1.0f, 0.5f, 1.0f, 0.5f}}},
        // Pd runs DSP with denormals-are-zero: a subnormal control counts as 0
        // and a subnormal product is flushed.
        {.name = "subnormals under the host's flush to zero",
         .object = "kv_chop~ 1",
         .inputs = {{0.8f, signals::subnormal, 0.8f}, {signals::subnormal, 1.0f, 1.0f}},
         .expected = {{0.8f, 0.0f, 0.8f}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(ChopHost, chop_cases)
