// Multichannel signals in the real host, Pd 0.54 and later: every class fed
// three channels joined by [snake~] gives, channel by channel, bit for bit
// what three mono objects with the same arguments give for the channels
// alone, its parameters changed while it runs, with nothing on the console
// but the banner. kv_chop~'s control may have another channel count than its
// input; the host's own [*~] runs beside it with the same counts, to show
// the rule both follow: the output has the wider count, and the narrower
// input serves its channels in turn.
//
// A program of its own, registered only for hosts that have multichannel
// signals: an older Pd has no [snake~], and this suite fails there.

#include <set>
#include <utility>

#include "tests/host/harness.hpp"
#include "tests/signals.hpp"

namespace {

using host::Case;
using host::Message;
using host::Signal;

constexpr int channels = 3;
constexpr std::size_t length = 6 * host::tick;
constexpr int blocks = 8;

// A class as a patch uses it: the object box, its signal inlets and outlets,
// floats sent to its inlets while it runs, and the [block~] of its subpatch
// where it has one.
struct Use {
    const char *object;
    int inlets;
    int outlets;
    std::vector<Message> messages;
    std::string block = {};
};

const std::vector<Use> uses = {
    {"kv_chop~ 0.5", 2, 1, {{2, 2, "-1"}}},
    {"kv_decimate~ 0.3 6", 1, 1, {{2, 1, "0.7"}, {3, 2, "3"}}},
    {"kv_diode~ 0.5", 1, 1, {{2, 1, "2.5"}}},
    {"kv_foldback~ -0.5 0.5", 1, 1, {{2, 2, "0.25"}}},
    {"kv_foldover~ 1 0.1", 1, 1, {{2, 1, "3"}}},
    {"kv_freqdiv~ 3", 1, 1, {{2, 1, "2"}}},
    {"kv_freqshift~ 300", 1, 2, {{2, 1, "1000"}, {4, 1, "20"}}},
    {"kv_harmgen~ 1 0.5 0.3", 1, 1, {{2, 3, "-0.7"}}},
    {"kv_rectify~", 1, 1, {}},
    {"kv_round~ 4", 1, 1, {{2, 1, "10"}}},
    {"kv_saturate~ 0.5", 1, 1, {{2, 1, "1"}}},
    {"kv_sieve~ 0 0.3", 1, 1, {{2, 1, "1"}}},
    {"kv_split~ 0.1", 1, 2, {{2, 1, "-0.2"}}},
    {"kv_ustep~ 0 0.2", 1, 1, {{2, 1, "1"}}},
    {"kv_vowel~ 1", 1, 1, {{2, 1, "3"}}},
    // The modes, switched on before DSP starts.
    {"kv_decimate~ 0.3 6", 1, 1, {{0, 0, "continuous 1"}, {2, 1, "0.7"}}},
    {"kv_freqshift~ 300", 1, 2, {{0, 0, "clean 1"}, {2, 1, "-1000"}, {4, 1, "20"}}},
    // Blocks of 16 samples, and of 256 overlapped twice: the glide spreads
    // over each channel's block.
    {"kv_freqshift~ 300", 1, 2, {{2, 1, "1000"}}, "16"},
    {"kv_freqdiv~ 2", 1, 1, {{2, 1, "3"}}, "256 2"},
};

// Channel c of signal inlet k: noise of its own, beyond full scale.
Signal channel_signal(int inlet, int c) {
    Signal signal = signals::noise(length, static_cast<unsigned>(100 * inlet + c + 1));
    for (auto &sample : signal) sample *= 1.5f;
    return signal;
}

std::string use_name(const Use &use) {
    std::string name = use.object;
    for (const auto &m : use.messages)
        if (m.block == 0 && m.inlet == 0) name += " " + m.text;
    return use.block.empty() ? name : name + " in block " + use.block;
}

std::string mono_name(const Use &use, const std::vector<int> &from) {
    std::string name = use_name(use) + " mono";
    for (int c : from) name += ' ' + std::to_string(c);
    return name;
}

// A mono object whose inlet k plays channel from[k] of that inlet.
Case mono_case(const Use &use, const std::vector<int> &from) {
    Case c{.name = mono_name(use, from), .object = use.object, .messages = use.messages};
    c.block = use.block;
    for (int k = 0; k < use.inlets; k++) c.inputs.push_back(channel_signal(k, from[k]));
    c.outlets = use.outlets;
    c.blocks = blocks;
    return c;
}

// The object with inlet k fed counts[k] channels; channel c of its output
// against the mono object fed channel c modulo each inlet's count.
Case multichannel_case(const Use &use, const std::vector<int> &counts) {
    Case c{.name = use_name(use) + " channels", .object = use.object, .messages = use.messages};
    c.block = use.block;
    int widest = 1;
    for (int k = 0; k < use.inlets; k++) {
        c.name += ' ' + std::to_string(counts[k]);
        widest = std::max(widest, counts[k]);
        for (int ch = 0; ch < counts[k]; ch++) c.inputs.push_back(channel_signal(k, ch));
    }
    c.channels = counts;
    c.out_channels = widest;
    c.outlets = use.outlets;
    c.blocks = blocks;
    for (int ch = 0; ch < widest; ch++) {
        std::vector<int> from;
        for (int k = 0; k < use.inlets; k++) from.push_back(ch % counts[k]);
        c.channels_as.push_back(mono_name(use, from));
    }
    return c;
}

// [*~] on channels of constants, so that each output channel names the pair
// of input channels it multiplied: the left inlet's channels are 2, 3, 5, 17,
// the right one's 7, 11, 13, 19.
Case times_case(int left, int right) {
    const float lefts[] = {2, 3, 5, 17}, rights[] = {7, 11, 13, 19};
    Case c{.name = "times~ channels " + std::to_string(left) + ' ' + std::to_string(right),
           .object = "*~"};
    for (int ch = 0; ch < left; ch++) c.inputs.push_back(Signal(2 * host::tick, lefts[ch]));
    for (int ch = 0; ch < right; ch++) c.inputs.push_back(Signal(2 * host::tick, rights[ch]));
    c.channels = {left, right};
    c.outlets = 1;
    c.out_channels = std::max(left, right);
    for (int ch = 0; ch < c.out_channels; ch++)
        c.expected.push_back(Signal(2 * host::tick, lefts[ch % left] * rights[ch % right]));
    return c;
}

const std::vector<std::vector<int>> chop_counts = {{3, 3}, {3, 1}, {1, 3}, {3, 2}, {2, 3}};

const std::vector<Case> &multichannel_cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        for (const auto &use : uses) {
            const std::vector<std::vector<int>> counts =
                use.inlets == 2 ? chop_counts
                                : std::vector<std::vector<int>>{std::vector<int>(1, channels)};
            std::set<std::vector<int>> pairs;
            for (const auto &count : counts) {
                const Case joined = multichannel_case(use, count);
                for (int ch = 0; ch < joined.out_channels; ch++) {
                    std::vector<int> from;
                    for (int k = 0; k < use.inlets; k++) from.push_back(ch % count[k]);
                    if (pairs.insert(from).second) all.push_back(mono_case(use, from));
                }
                all.push_back(joined);
            }
        }
        for (const auto &count : chop_counts) all.push_back(times_case(count[0], count[1]));
        return all;
    }();
    return cases;
}

}  // namespace

KV_HOST_SUITE(MultichannelHost, multichannel_cases)
