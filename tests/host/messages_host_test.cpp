// What Pd rejects or drops, sent to every class in the real host: each
// registered selector with no argument, with a symbol and with extra
// arguments, words no class knows, non-floats at the float inlets, symbol
// and surplus creation arguments. Pd's own error lines are fine; the patch
// must run on, and where the message has no effect the object must give
// exactly what an untouched one gives. Also "clear" in the real host.

#include <algorithm>
#include <limits>
#include <string>

#include "tests/host/harness.hpp"
#include "tests/signals.hpp"

namespace {

using host::Signal;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

struct Class {
    std::string name;
    std::string args;  // creation arguments of the untouched object
    int signal_inlets;
    int float_inlets;
    int outlets;
    std::vector<std::string> selectors;  // besides "dsp"
    bool stateful = false;
};

const std::vector<Class> classes = {
    {"kv_chop~", "0.5", 2, 1, 1, {}},
    {"kv_decimate~", "0.5 8", 1, 2, 1, {"continuous"}},
    {"kv_diode~", "1.5", 1, 1, 1, {}},
    {"kv_foldback~", "-0.5 0.5", 1, 2, 1, {}},
    {"kv_foldover~", "1 0.1", 1, 2, 1, {}},
    {"kv_freqdiv~", "3", 1, 1, 1, {"clear"}, true},
    {"kv_freqshift~", "441", 1, 1, 2, {"clean", "clear"}, true},
    {"kv_harmgen~", "1 0.5 0.3", 1, 10, 1, {"clear"}, true},
    {"kv_rectify~", "", 1, 0, 1, {}},
    {"kv_round~", "4", 1, 1, 1, {}},
    {"kv_saturate~", "0.5", 1, 1, 1, {"sigmoid"}},
    {"kv_sieve~", "1 0.3", 1, 2, 1, {"clear"}, true},
    {"kv_split~", "0.2", 1, 1, 2, {}},
    {"kv_ustep~", "1 0.2", 1, 2, 1, {}},
    {"kv_vowel~", "2", 1, 1, 1, {"formant_filter", "clear"}, true},
};

constexpr int blocks = 6;

std::string typed(const Class &c, const std::string &args) {
    return args.empty() ? c.name : c.name + " " + args;
}

std::vector<Signal> inputs_of(const Class &c) {
    std::vector<Signal> inputs{signals::noise(blocks * host::tick, 11)};
    if (c.signal_inlets > 1) inputs.push_back(signals::cosine(blocks * host::tick, 0.02));
    return inputs;
}

host::Case untouched(const Class &c) {
    return {.name = c.name + " untouched",
            .object = typed(c, c.args),
            .inputs = inputs_of(c),
            .outlets = c.outlets,
            .blocks = blocks};
}

// A case that must give what the untouched object gives.
host::Case like_untouched(const Class &c, const std::string &what, const std::string &object,
                          std::vector<host::Message> messages = {}) {
    host::Case k = untouched(c);
    k.name = c.name + " " + what;
    k.object = object;
    k.messages = std::move(messages);
    k.same_as = untouched(c).name;
    return k;
}

// Everything Pd refuses to deliver, or delivers to a method that ignores
// it: each selector the class registers and would not act on, with no
// argument, a symbol or extra arguments ("sigmoid 1 2 3" reaches the
// handler with 1, which ignores it; "clean" and "continuous" bare, or with
// 0 first, leave the default on); words no class knows; and at every
// float inlet what is not a float.
std::vector<host::Message> rejected(const Class &c) {
    std::vector<host::Message> messages;
    for (const char *text : {"dsp", "dsp foo", "dsp 1 2 3", "foo", "foo 1", "bang", "set 1",
                             "symbol foo"})
        messages.push_back({1, 0, text});
    for (const auto &selector : c.selectors) {
        if (selector == "sigmoid")
            for (const char *args : {"", " foo", " 1 2 3", " foo 1"})
                messages.push_back({2, 0, selector + args});
        // A mode's switch: bare it is "0", the default; a symbol Pd refuses.
        if (selector == "clean" || selector == "continuous")
            for (const char *args : {"", " foo", " 0 1", " foo 1"})
                messages.push_back({2, 0, selector + args});
    }
    for (int k = 0; k < c.float_inlets; k++)
        for (const char *text : {"foo", "bang", "set 1", "list 1 2", "symbol foo", "1 foo"})
            messages.push_back({3, c.signal_inlets + k, text});
    return messages;
}

// The stateful classes, cleared after three blocks: after a loud history
// with NaN and infinities, and after silence, their outputs agree from the
// clear on. "clear" with arguments, and kv_vowel~'s "formant_filter", are
// the same as "clear".
Signal loud_history() {
    Signal signal = signals::noise(blocks * host::tick, 12);
    for (auto &sample : signal) sample *= 4;
    signal[20] = nan;
    signal[100] = inf;
    signal[150] = -inf;
    const Signal later = signals::noise(blocks * host::tick, 13);
    std::copy(later.begin() + 3 * host::tick, later.end(), signal.begin() + 3 * host::tick);
    return signal;
}

Signal quiet_history() {
    Signal signal = loud_history();
    std::fill(signal.begin(), signal.begin() + 3 * host::tick, 0.0f);
    return signal;
}

std::vector<host::Case> cleared(const Class &c) {
    auto clear_case = [&c](const std::string &history, Signal input, const std::string &message) {
        return host::Case{.name = c.name + " " + message + " after " + history,
                          .object = typed(c, c.args),
                          .inputs = {std::move(input)},
                          .messages = {{3, 0, message}},
                          .outlets = c.outlets,
                          .blocks = blocks};
    };
    host::Case reference = clear_case("silence", quiet_history(), "clear");
    std::vector<host::Case> table{reference};
    std::vector<std::string> messages{"clear", "clear 1 foo"};
    if (c.name == "kv_vowel~") messages.push_back("formant_filter foo 2");
    for (const auto &message : messages) {
        host::Case k = clear_case("a loud history", loud_history(), message);
        k.same_as = reference.name;
        k.same_from = 3 * host::tick;
        table.push_back(k);
    }
    return table;
}

const std::vector<host::Case> &message_cases() {
    static const std::vector<host::Case> cases = [] {
        std::vector<host::Case> table;
        for (const auto &c : classes) {
            table.push_back(untouched(c));
            table.push_back(like_untouched(c, "given what Pd rejects", typed(c, c.args),
                                           rejected(c)));
            // Pd drops creation arguments beyond those a class declares.
            if (c.name != "kv_harmgen~")
                table.push_back(like_untouched(c, "with surplus creation arguments",
                                               typed(c, c.args + (c.args.empty() ? "" : " ") +
                                                            "0.25 7 8")));
            // A symbol where a float is declared: Pd refuses to create the
            // object and says so, and the patch runs on.
            if (c.name != "kv_harmgen~")
                table.push_back({.name = c.name + " with a symbol argument",
                                 .object = typed(c, "foo"),
                                 .inputs = inputs_of(c),
                                 .outlets = c.outlets,
                                 .blocks = blocks});
            if (c.stateful)
                for (auto &k : cleared(c)) table.push_back(std::move(k));
        }
        // kv_harmgen~ takes an atom list: a symbol counts as 0 and gives
        // the default 1, atoms after the tenth are ignored.
        const Class &harmgen = *std::find_if(
            classes.begin(), classes.end(), [](const Class &c) { return c.name == "kv_harmgen~"; });
        table.push_back(like_untouched(harmgen, "with symbols and sixteen atoms",
                                       "kv_harmgen~ foo 0.5 0.3 1 bar 1 1 1 1 1 2 baz 3 4 5 6"));
        table.push_back(like_untouched(harmgen, "with only symbols after the weights",
                                       "kv_harmgen~ 1 0.5 0.3 - - - - - - - - - -"));
        return table;
    }();
    return cases;
}

}  // namespace

KV_HOST_SUITE_TOLERANT(MessagesHost, message_cases)

namespace {

// Each object typed with a symbol where a float is declared is refused by
// name; nothing else is.
TEST(MessagesHostRefused, EveryClassWithASymbolArgumentAndNothingElse) {
    const std::string &console = MessagesHost_run().console;
    std::vector<std::string> refused = host::refused_boxes(console);
    std::vector<std::string> expected;
    for (const auto &c : classes)
        if (c.name != "kv_harmgen~") expected.push_back(c.name + " foo");
    std::sort(refused.begin(), refused.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(refused, expected) << console;
}

}  // namespace
