// The "clear" message of the classes that keep signal state: after it an
// object gives, bit for bit, what a fresh object with the same parameters
// gives, whatever it had heard before; the parameters stay as they were.

#include <gtest/gtest.h>

#include <limits>

#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

struct Stateful {
    const char *name;
    std::vector<t_float> parameters;  // sent to inlets 1, 2, ... after creation
};

// Each class with parameters away from its defaults, so that a clear that
// reset them would show.
const std::vector<Stateful> stateful = {
    {"kv_sieve~", {1, 0.05f}},  // a NaN lies in the tenth 0 and is held
    {"kv_freqdiv~", {3}},
    {"kv_harmgen~", {1, 0.5f, 0.25f, 0, 0, 0, 0, 0, 0, 2}},
    {"kv_freqshift~", {441}},
    {"kv_vowel~", {3}},
};

std::unique_ptr<Object> fresh(const Stateful &c) {
    const stub::ClassInfo *info = stub::library().find(c.name);
    auto object = info && info->arg_types == std::vector<t_atomtype>{A_GIMME}
                      ? std::make_unique<Object>(c.name, stub::Atoms{})
                      : std::make_unique<Object>(c.name);
    for (std::size_t k = 0; k < c.parameters.size(); k++)
        object->send(static_cast<int>(k) + 1, c.parameters[k]);
    return object;
}

std::vector<Signal> run_alone(Object &object, const Signal &input, int n = 64) {
    return stub::run(object, {input}, n);
}

// What the object hears before the clear: loud noise, a NaN and an infinity
// among it, and a ringing end.
Signal history() {
    Signal signal = signals::noise(320, 7);
    for (auto &sample : signal) sample *= 4;
    signal[100] = nan;
    signal[201] = inf;
    signal[250] = -inf;
    return signal;
}

TEST(Clear, TakesNoArguments) {
    for (const auto &c : stateful) {
        SCOPED_TRACE(c.name);
        const stub::Method *clear = stub::library().find(c.name)->method("clear");
        ASSERT_NE(clear, nullptr);
        EXPECT_TRUE(clear->arg_types.empty());
    }
}

// The glide of kv_freqshift~ spreads over the block of the call, so each
// block length is compared with a fresh object run at that length.
TEST(Clear, GivesWhatAFreshObjectGivesAndKeepsTheParameters) {
    const Signal after = signals::noise(256, 8);
    for (const auto &c : stateful) {
        SCOPED_TRACE(c.name);
        {
            // Without the clear the history is heard: the case shows something.
            auto uncleared = fresh(c);
            run_alone(*uncleared, history());
            EXPECT_FALSE(
                stub::same_bits(run_alone(*uncleared, after)[0], run_alone(*fresh(c), after)[0]));
        }
        for (int n : stub::block_lengths())
            for (const auto &layout : {stub::Layout::separate(), stub::Layout::in_place()}) {
                SCOPED_TRACE("block length " + std::to_string(n) + ", " + layout.name);
                auto object = fresh(c);
                run_alone(*object, history(), n);
                object->message("clear");
                for (std::size_t k = 0; k < c.parameters.size(); k++)
                    EXPECT_EQ(stub::bits(object->stored(static_cast<int>(k) + 1)),
                              stub::bits(c.parameters[k]));
                const auto got = stub::run(*object, {after}, n, layout);
                const auto expected = run_alone(*fresh(c), after, n);
                ASSERT_EQ(got.size(), expected.size());
                for (std::size_t k = 0; k < expected.size(); k++)
                    EXPECT_TRUE(stub::same_bits(got[k], expected[k])) << "outlet " << k;
            }
    }
}

TEST(Clear, ExtraArgumentsChangeNothing) {
    const Signal after = signals::noise(128, 9);
    for (const auto &c : stateful) {
        SCOPED_TRACE(c.name);
        auto plain = fresh(c), with_arguments = fresh(c);
        run_alone(*plain, history());
        run_alone(*with_arguments, history());
        plain->message("clear");
        with_arguments->message("clear", {stub::symbol_atom("now"), stub::float_atom(2)});
        const auto expected = run_alone(*plain, after);
        const auto got = run_alone(*with_arguments, after);
        for (std::size_t k = 0; k < expected.size(); k++)
            EXPECT_TRUE(stub::same_bits(got[k], expected[k])) << "outlet " << k;
    }
}

}  // namespace
