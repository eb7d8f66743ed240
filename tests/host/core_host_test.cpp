// The library in the real host: it loads, greets once, and its library class
// and the chopper's alias create.

#include "tests/host/harness.hpp"

namespace {

const std::vector<host::Case> &core_cases() {
    static const std::vector<host::Case> cases = {
        {.name = "library class creates", .object = "kOlvAne"},
        {.name = "library class ignores creation arguments", .object = "kOlvAne 1 2"},
        {.name = "alias creates the chopper",
         .object = "kv.chop~",
         .inputs = {{0.5f, 0.5f}, {1.0f, 0.0f}},
         .expected = {{0.0f, 0.5f}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(CoreHost, core_cases)
