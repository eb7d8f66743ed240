// Every perform routine runs with subnormal values flushed to zero, whatever
// mode the host left (core/fpmode.hpp), so a host that flushes and one that
// does not (Pd for Windows' pd.com) get the same bits from every class, and
// the host finds its own mode again after each block.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/fpmode.hpp"
#include "tests/perform/checks.hpp"
#include "tests/perform/stub_host.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Signal;

// Quiet signals in and around the subnormal range, a loud one, and the
// values at the edges of the normal range.
Signal tiny_signal() {
    Signal quiet = signals::noise(256, 21), tinier = signals::noise(256, 22);
    for (auto &sample : quiet) sample *= 1e-36f;
    for (auto &sample : tinier) sample *= 1e-39f;
    const t_float smallest = std::numeric_limits<t_float>::min();
    return signals::joined({quiet, tinier, signals::noise(256, 23),
                            Signal{smallest, -smallest, smallest / 2, -smallest / 3, 1e-45f,
                                   -1e-45f, 0.0f, -0.0f},
                            Signal(248, 0.0f)});
}

// The inputs are made before any host mode is set, so both runs get the
// same bits in.
std::vector<Signal> run_all(const std::string &name, const std::vector<t_float> &args,
                            const Signal &tiny, const Signal &control) {
    // kv_harmgen~ takes a list of atoms.
    stub::Atoms atoms;
    for (const t_float arg : args) atoms.list.push_back(stub::float_atom(arg));
    const auto object = name == "kv_harmgen~" ? std::make_unique<stub::Object>(name, atoms)
                                              : std::make_unique<stub::Object>(name, args);
    std::vector<Signal> inputs(object->signal_inlets(), tiny);
    if (inputs.size() > 1) inputs[1] = control;
    return stub::run(*object, inputs, 64);
}

TEST(FloatMode, EveryClassGivesTheSameBitsWhetherOrNotTheHostFlushes) {
    ASSERT_FALSE(kv::FlushToZero::active()) << "the test program starts without flushing";
    const Signal tiny = tiny_signal(), control = signals::noise(tiny.size(), 24);
    const std::vector<std::pair<std::string, std::vector<t_float>>> objects = {
        {"kv_chop~", {0.5f}},       {"kv_decimate~", {0.7f, 24.0f}}, {"kv_diode~", {0.5f}},
        {"kv_diode~", {1.5f}},      {"kv_foldback~", {}},            {"kv_foldover~", {1.0f}},
        {"kv_freqdiv~", {3.0f}},    {"kv_freqshift~", {100.0f}},     {"kv_harmgen~", {}},
        {"kv_rectify~", {}},        {"kv_round~", {1e38f}},          {"kv_saturate~", {0.5f}},
        {"kv_sieve~", {0.0f, 0.0f}}, {"kv_split~", {}},              {"kv_ustep~", {1.0f, 0.0f}},
        {"kv_vowel~", {2.0f}},
    };
    for (const auto &[name, args] : objects) {
        SCOPED_TRACE(name);
        const auto unflushed_host = run_all(name, args, tiny, control);
        EXPECT_FALSE(kv::FlushToZero::active()) << "the host's mode is not restored";
        std::vector<Signal> flushing_host;
        {
            const kv::FlushToZero host;
            flushing_host = run_all(name, args, tiny, control);
            EXPECT_TRUE(kv::FlushToZero::active()) << "the host's mode is not kept";
        }
        ASSERT_EQ(unflushed_host.size(), flushing_host.size());
        for (std::size_t k = 0; k < unflushed_host.size(); k++) {
            SCOPED_TRACE("outlet " + std::to_string(k));
            EXPECT_TRUE(stub::same_bits(unflushed_host[k], flushing_host[k]));
        }
    }
}

}  // namespace
