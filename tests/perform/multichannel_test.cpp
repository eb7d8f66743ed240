// Multichannel signals, on a host that has them: every class takes them on
// every signal inlet, gives each outlet the input's channel count, and
// computes each channel bit for bit as a mono object with the same
// parameters computes it from that channel alone, with its own signal state.
// kv_chop~'s two inputs may differ in channel count; the narrower one then
// serves the output's channels in turn.
//
// The Multichannel suite needs the stand-in host playing Pd 0.55; playing
// Pd 0.53, which has no multichannel signals, it fails, and its run there
// leaves it out. The Mono suite runs on both.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

using Channels = std::vector<Signal>;  // one signal per channel
using Inlets = std::vector<Channels>;  // per signal inlet

// A float sent to an inlet before the block that starts at sample `at`.
struct Change {
    std::size_t at;
    int inlet;
    t_float value;
};

// A class as a patch would use it: its creation arguments, and floats sent
// to its inlets while it runs.
struct Use {
    const char *name;
    std::vector<t_float> args;
    std::vector<Change> changes;
    const char *mode = nullptr;  // a mode switched on ("<mode> 1") when the object is made
};

constexpr std::size_t tick = 64;
constexpr std::size_t length = 6 * tick;

const std::vector<Use> &uses() {
    static const std::vector<Use> table = {
        {"kv_chop~", {0.5f}, {{2 * tick, 2, -1.0f}}},
        {"kv_decimate~", {0.3f, 6}, {{2 * tick, 1, 0.7f}, {3 * tick, 2, 3}}},
        {"kv_diode~", {0.5f}, {{2 * tick, 1, 2.5f}}},
        {"kv_foldback~", {-0.5f, 0.5f}, {{2 * tick, 2, 0.25f}}},
        {"kv_foldover~", {1, 0.1f}, {{2 * tick, 1, 3}}},
        {"kv_freqdiv~", {3}, {{2 * tick, 1, 2}}},
        {"kv_freqshift~", {300}, {{2 * tick, 1, 1000}, {4 * tick, 1, 20}}},
        {"kv_harmgen~", {1, 0.5f, 0.3f}, {{2 * tick, 3, -0.7f}}},
        {"kv_rectify~", {}, {}},
        {"kv_round~", {4}, {{2 * tick, 1, 10}}},
        {"kv_saturate~", {0.5f}, {{2 * tick, 1, 1}}},
        {"kv_sieve~", {0, 0.3f}, {{2 * tick, 1, 1}}},
        {"kv_split~", {0.1f}, {{2 * tick, 1, -0.2f}}},
        {"kv_ustep~", {0, 0.2f}, {{2 * tick, 1, 1}}},
        {"kv_vowel~", {1}, {{2 * tick, 1, 3}}},
        {"kv_decimate~", {0.3f, 6}, {{2 * tick, 1, 0.7f}}, "continuous"},
        {"kv_freqshift~", {300}, {{2 * tick, 1, -1000}, {4 * tick, 1, 20}}, "clean"},
    };
    return table;
}

std::unique_ptr<Object> make(const Use &use) {
    const stub::ClassInfo *info = stub::library().find(use.name);
    std::unique_ptr<Object> made;
    if (info && info->arg_types == std::vector<t_atomtype>{A_GIMME}) {
        stub::Atoms atoms;
        for (t_float arg : use.args) atoms.list.push_back(stub::float_atom(arg));
        made = std::make_unique<Object>(use.name, atoms);
    } else {
        made = std::make_unique<Object>(use.name, use.args);
    }
    if (use.mode && made->created()) made->message(use.mode, {stub::float_atom(1)});
    return made;
}

// Sends the floats due before block `block` of length n.
stub::BlockHook changes_for(Object &object, const Use &use, int n) {
    return [&object, &use, n](std::size_t block) {
        for (const auto &change : use.changes)
            if (change.at == block * static_cast<std::size_t>(n))
                object.send(change.inlet, change.value);
    };
}

// Channel c of a test signal: noise of its own, louder than full scale,
// with a few special values in it, so that every channel differs.
Signal channel_signal(int inlet, int c, std::size_t count = length) {
    Signal signal = signals::noise(count, static_cast<std::uint32_t>(100 * inlet + c + 1));
    for (auto &sample : signal) sample *= 1.5f;
    if (count > 200) {
        signal[70 + c] = 0.0f;
        signal[150] = -0.0f;
        signal[200 - c] = 1e-40f;
    }
    return signal;
}

Inlets inputs_with(const std::vector<int> &channels, std::size_t count = length) {
    Inlets inlets;
    for (std::size_t k = 0; k < channels.size(); k++) {
        Channels each;
        for (int c = 0; c < channels[k]; c++)
            each.push_back(channel_signal(static_cast<int>(k), c, count));
        inlets.push_back(each);
    }
    return inlets;
}

// What a mono object of the same use gives for channel c, its inputs taken
// from channel c of each inlet, or from channel c modulo the inlet's count.
std::vector<Signal> mono_reference(const Use &use, const Inlets &inputs, int c, int n) {
    auto mono = make(use);
    std::vector<Signal> mono_inputs;
    for (const auto &inlet : inputs) mono_inputs.push_back(inlet[c % inlet.size()]);
    return stub::run(*mono, mono_inputs, n, stub::Layout::separate(), 44100,
                     changes_for(*mono, use, n));
}

int widest(const Inlets &inputs) {
    std::size_t count = 1;
    for (const auto &inlet : inputs) count = std::max(count, inlet.size());
    return static_cast<int>(count);
}

// The object on `inputs` against one mono object per output channel, at
// block lengths 1 and 64, with the outlets in vectors of their own and on
// the inputs' vectors.
void expect_channels_as_mono(const Use &use, const Inlets &inputs) {
    const int channels = widest(inputs);
    for (int n : stub::block_lengths())
        for (bool in_place : {false, true}) {
            SCOPED_TRACE("block length " + std::to_string(n) + (in_place ? ", in place" : ""));
            auto object = make(use);
            const auto outputs =
                stub::run_channels(*object, inputs, n, in_place, 44100, changes_for(*object, use, n));
            ASSERT_EQ(static_cast<int>(outputs.size()), object->signal_outlets());
            for (int k = 0; k < object->signal_outlets(); k++)
                ASSERT_EQ(static_cast<int>(outputs[k].size()), channels) << "outlet " << k;
            for (int c = 0; c < channels; c++) {
                const auto expected = mono_reference(use, inputs, c, n);
                for (std::size_t k = 0; k < expected.size(); k++)
                    EXPECT_TRUE(stub::same_bits(outputs[k][c], expected[k]))
                        << "outlet " << k << ", channel " << c;
            }
        }
}

std::vector<int> all_inlets(const Use &use, int channels) {
    return std::vector<int>(static_cast<std::size_t>(make(use)->signal_inlets()), channels);
}

TEST(Multichannel, EveryChannelOfEveryClassIsWhatAMonoObjectGivesForIt) {
    for (const auto &use : uses()) {
        SCOPED_TRACE(use.name);
        expect_channels_as_mono(use, inputs_with(all_inlets(use, 3)));
    }
}

TEST(Multichannel, OneChannelIsTheMonoObject) {
    for (const auto &use : uses()) {
        SCOPED_TRACE(use.name);
        expect_channels_as_mono(use, inputs_with(all_inlets(use, 1)));
    }
}

TEST(Multichannel, ManyChannels) {
    for (const auto &use : uses()) {
        SCOPED_TRACE(use.name);
        auto object = make(use);
        const Inlets inputs = inputs_with(all_inlets(use, 16), 2 * tick);
        const auto outputs = stub::run_channels(*object, inputs, 64);
        for (int c = 0; c < 16; c += 5) {
            auto mono = make(use);
            std::vector<Signal> mono_inputs;
            for (const auto &inlet : inputs) mono_inputs.push_back(inlet[c]);
            const auto expected = stub::run(*mono, mono_inputs, 64);
            for (std::size_t k = 0; k < expected.size(); k++)
                EXPECT_TRUE(stub::same_bits(outputs[k][c], expected[k]))
                    << "outlet " << k << ", channel " << c;
        }
    }
}

// The chopper's control with fewer or more channels than its input: the
// output has the wider one's count, and the narrower one's channels serve
// its channels in turn, as they do for the host's [*~]. The case of 3 input
// channels and 4 control channels, with the output on the input's vectors
// (room for four channels there, as Pd rounds vectors up to a power of two),
// writes over input channels that later output channels still read.
TEST(Multichannel, ChopsWithAControlOfAnotherChannelCount) {
    const Use chop = uses()[0];
    ASSERT_EQ(std::string(chop.name), "kv_chop~");
    const std::vector<std::vector<int>> counts = {{3, 1}, {1, 3}, {3, 2}, {2, 3}, {3, 4}, {4, 3}};
    for (const auto &count : counts) {
        SCOPED_TRACE(std::to_string(count[0]) + " input channels, " + std::to_string(count[1]) +
                     " control channels");
        expect_channels_as_mono(chop, inputs_with(count));
    }
}

TEST(Multichannel, EveryOutletTakesTheInputsChannelCount) {
    for (const auto &use : uses()) {
        SCOPED_TRACE(use.name);
        auto object = make(use);
        const auto outputs = stub::run_channels(*object, inputs_with(all_inlets(use, 5), tick), 64);
        for (int k = 0; k < object->signal_outlets(); k++)
            EXPECT_EQ(object->output_channels(k), 5) << "outlet " << k;
    }
}

TEST(Multichannel, ABlockOfLengthZeroWritesNothing) {
    for (const auto &use : uses()) {
        SCOPED_TRACE(use.name);
        auto object = make(use);
        stub::run_channels(*object, inputs_with(all_inlets(use, 3), 0), 0);
    }
}

// The classes that remember from block to block, each with parameters that
// make its state heard.
const std::vector<Use> &stateful() {
    static const std::vector<Use> table = {
        {"kv_freqdiv~", {3}, {}},    {"kv_freqshift~", {300}, {}}, {"kv_harmgen~", {1, 0.5f}, {}},
        {"kv_sieve~", {0, 0.3f}, {}}, {"kv_vowel~", {2}, {}},
    };
    return table;
}

// One stretch of a run between two DSP builds: the channel count, and the
// blocks of 64 it runs.
struct Stretch {
    int channels;
    std::size_t blocks;
};

// Runs the stretches in order, one DSP build each, and compares every
// channel with a mono object that has run that channel since the channel
// came in: a channel present in one build and the next carries its state
// over, one that was not there starts as a fresh object.
void expect_state_across_builds(const Use &use, const std::vector<Stretch> &stretches) {
    auto object = make(use);
    std::vector<std::unique_ptr<Object>> mono;
    std::size_t start = 0;
    for (std::size_t s = 0; s < stretches.size(); s++) {
        SCOPED_TRACE("stretch " + std::to_string(s) + ", " +
                     std::to_string(stretches[s].channels) + " channels");
        const int channels = stretches[s].channels;
        const std::size_t count = stretches[s].blocks * tick;
        mono.resize(static_cast<std::size_t>(channels));
        for (auto &m : mono)
            if (!m) m = make(use);
        Inlets inputs(1);
        for (int c = 0; c < channels; c++) {
            const Signal whole = channel_signal(0, c, start + count);
            inputs[0].push_back(Signal(whole.begin() + static_cast<std::ptrdiff_t>(start), whole.end()));
        }
        const auto outputs = stub::run_channels(*object, inputs, 64);
        for (int c = 0; c < channels; c++) {
            const auto expected = stub::run(*mono[c], {inputs[0][c]}, 64);
            for (std::size_t k = 0; k < expected.size(); k++)
                EXPECT_TRUE(stub::same_bits(outputs[k][c], expected[k]))
                    << "outlet " << k << ", channel " << c;
        }
        // The channels beyond the next build's count are gone: a later one
        // of that index starts afresh.
        const int next = s + 1 < stretches.size() ? stretches[s + 1].channels : channels;
        for (int c = next; c < channels; c++) mono[c].reset();
        start += count;
    }
}

TEST(Multichannel, AnUnchangedChannelCountKeepsEveryChannelsState) {
    for (const auto &use : stateful()) {
        SCOPED_TRACE(use.name);
        expect_state_across_builds(use, {{3, 2}, {3, 2}, {3, 1}});
    }
}

TEST(Multichannel, AddedChannelsStartFreshAndTheOthersCarryOn) {
    for (const auto &use : stateful()) {
        SCOPED_TRACE(use.name);
        expect_state_across_builds(use, {{1, 2}, {2, 2}, {4, 2}, {2, 1}, {3, 2}, {1, 1}, {3, 1}});
    }
}

TEST(Multichannel, ClearClearsEveryChannel) {
    const Inlets after = inputs_with({3}, 2 * tick);
    for (const auto &use : stateful()) {
        SCOPED_TRACE(use.name);
        auto object = make(use);
        stub::run_channels(*object, inputs_with({3}), 64);
        object->message("clear");
        const auto outputs = stub::run_channels(*object, after, 64);
        for (int c = 0; c < 3; c++) {
            auto fresh = make(use);
            const auto expected = stub::run(*fresh, {after[0][c]}, 64);
            for (std::size_t k = 0; k < expected.size(); k++)
                EXPECT_TRUE(stub::same_bits(outputs[k][c], expected[k]))
                    << "outlet " << k << ", channel " << c;
        }
    }
}

// Mono objects keep their state in the record; more channels take memory
// from the host, in the DSP method, and give it back when the object goes.
TEST(Multichannel, StateMemoryComesFromTheHostAndGoesBack) {
    const std::size_t before = stub::bytes_outstanding();
    for (const auto &use : stateful()) {
        SCOPED_TRACE(use.name);
        std::size_t created;
        {
            auto object = make(use);
            created = stub::bytes_outstanding();
            stub::run_channels(*object, inputs_with({1}, tick), 64);
            EXPECT_EQ(stub::bytes_outstanding(), created) << "a mono object allocated";
            stub::run_channels(*object, inputs_with({4}, tick), 64);
            EXPECT_GT(stub::bytes_outstanding(), created);
        }
        EXPECT_EQ(stub::bytes_outstanding(), before);
    }
}

// Where the host has no memory for the channels, the object says so once,
// and its outlets carry silence in every channel; the next DSP build tries
// again.
TEST(Multichannel, WithoutMemoryForItsChannelsAnObjectSaysSoAndIsSilent) {
    const std::size_t before = stub::bytes_outstanding();
    for (const auto &use : stateful()) {
        SCOPED_TRACE(use.name);
        {
            auto object = make(use);
            stub::take_errors();
            stub::fail_getbytes_after(0);
            const auto silent = stub::run_channels(*object, inputs_with({3}, 3 * tick), 64);
            stub::fail_getbytes_after(-1);
            const auto errors = stub::take_errors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(use.name), std::string::npos) << errors[0];
            EXPECT_NE(errors[0].find("3 channels"), std::string::npos) << errors[0];
            for (std::size_t k = 0; k < silent.size(); k++) {
                ASSERT_EQ(silent[k].size(), 3u);
                for (int c = 0; c < 3; c++)
                    EXPECT_TRUE(stub::same_bits(silent[k][c], Signal(3 * tick, 0.0f)))
                        << "outlet " << k << ", channel " << c;
            }
            const auto outputs = stub::run_channels(*object, inputs_with({3}, tick), 64);
            EXPECT_TRUE(stub::take_errors().empty());
            for (int c = 0; c < 3; c++) {
                auto fresh = make(use);
                const auto expected = stub::run(*fresh, {inputs_with({3}, tick)[0][c]}, 64);
                for (std::size_t k = 0; k < expected.size(); k++)
                    EXPECT_TRUE(stub::same_bits(outputs[k][c], expected[k]))
                        << "outlet " << k << ", channel " << c;
            }
        }
        EXPECT_EQ(stub::bytes_outstanding(), before);
    }
}

// A mono DSP build adds one perform call, on every host: on Pd 0.53, where
// the field after the sample rate is not a channel count (the stand-in
// host puts 3 there), nothing reads it.
TEST(Mono, EachDspBuildAddsOnePerformCall) {
    for (const auto &use : uses()) {
        SCOPED_TRACE(use.name);
        auto object = make(use);
        std::vector<Signal> vectors(
            static_cast<std::size_t>(object->signal_inlets() + object->signal_outlets()), Signal(64));
        std::vector<t_sample *> pointers;
        for (auto &v : vectors) pointers.push_back(v.data());
        object->dsp(pointers, 64);
        EXPECT_EQ(object->chain().size(), 1u);
        object->perform();
    }
}

}  // namespace
