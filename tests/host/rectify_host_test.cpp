// kv_rectify~ in the real host.

#include "tests/host/harness.hpp"

namespace {

// One value of each sign, both zeros and full-scale -1, shared by the four creation-argument cases
// below, so an argument that altered the result would show against the same expectation.
const host::Signal samples = {0.5f, -0.5f, 0.0f, -1.0f, -0.0f};
// Minus zero keeps its sign: it is not less than 0, so it passes through unnegated, where an
// absolute value would give +0.
const host::Signal rectified = {0.5f, 0.5f, 0.0f, 1.0f, -0.0f};

const std::vector<host::Case> &rectify_cases() {
    // Built once, on the first call, from the two signals above, which must therefore be
    // initialized before that call.
    static const std::vector<host::Case> cases = {
        {.name = "no argument rectifies",
         .object = "kv_rectify~",
         .inputs = {samples},
         .expected = {rectified}},
        {.name = "creation argument 0 is ignored",
         .object = "kv_rectify~ 0",
         .inputs = {samples},
         .expected = {rectified}},
        {.name = "creation argument minus zero is ignored",
         .object = "kv_rectify~ -0",
         .inputs = {samples},
         .expected = {rectified}},
        {.name = "creation argument 3 is ignored",
         .object = "kv_rectify~ 3",
         .inputs = {samples},
         .expected = {rectified}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_rectify~",
         .inputs = {{}},
         .messages = {{0, 0, "-0.25"}},
         .expected = {host::Signal(4, 0.25f)}},
        // Denormals-are-zero makes a negative subnormal compare equal to 0, so
        // it is copied rather than negated.
        {.name = "a negative subnormal is copied",
         .object = "kv_rectify~",
         .inputs = {{-signals::subnormal, signals::subnormal, -3e38f}},
         .expected = {{-signals::subnormal, signals::subnormal, 3e38f}}},
    };
    // The reference stays valid after returning because the table is static.
    return cases;
}

}  // namespace

KV_HOST_SUITE(RectifyHost, rectify_cases)
