// The real-host harness: generated patches run in Pd's batch mode with the
// built module loaded, every outlet captured bit for bit.
//
// A suite is a table of cases. Each case is one object box typed as a user
// would type it, the signals played into its signal inlets, the messages sent
// to its inlets before given blocks, and the samples expected on its outlets.
// All cases of a suite run side by side in one Pd process, each in a subpatch
// of its own (optionally with a [block~] line), and each case becomes one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/signals.hpp"

namespace host {

// The samples of the Pd under test: floats for pd, doubles for pd64 (the
// suite built with PD_FLOATSIZE=64), played and recorded bit for bit.
using Sample = signals::Sample;
using Signal = std::vector<Sample>;
using SampleBits = std::conditional_t<sizeof(Sample) == 4, std::uint32_t, std::uint64_t>;

// An expected sample given as the figure worked out for pd and as the
// class's model in the suite's sample type: the pd suite checks that they
// agree, bit for bit; either suite expects the model's value.
Sample float_figure(float figure, Sample model);

// Pd's top-level block: messages are timed in these.
constexpr int tick = 64;

// The sample rate every run uses, whatever the host's default.
constexpr int sample_rate = 44100;

// A message delivered to an inlet after `block` top-level blocks have run
// (block 0: before DSP starts). The text is the message itself: "0.5", or
// "sigmoid 0.5" for a selector. Several messages of one block arrive in the
// order given.
struct Message {
    int block;
    int inlet;
    std::string text;
};

struct Case {
    std::string name = {};
    std::string object = {};            // the object box's text, e.g. "kv_chop~ 0.5"
    std::vector<Signal> inputs = {};    // played into signal inlets 0, 1, ...; an empty one stays unconnected
    std::vector<Message> messages = {};
    std::vector<Signal> expected = {};  // per outlet, compared bit for bit over its length
    // For outputs judged by a property rather than by samples; called with every outlet's capture.
    std::function<void(const std::vector<Signal> &)> check = nullptr;
    int outlets = -1;               // outlets to record; by default as many as `expected` has
    std::string block = {};         // arguments of a [block~] in the case's subpatch, e.g. "1024"
    int blocks = 0;                 // top-level blocks to run at the least
    // The name of another case of the suite whose recorded outlets this
    // case's must equal bit for bit, from sample `same_from` on.
    std::string same_as = {};
    std::size_t same_from = 0;
    // Multichannel signals (Pd 0.54 and later): signal inlet k carries
    // channels[k] channels, taken from that many consecutive entries of
    // `inputs` and joined by [snake~ in] (one channel goes straight in).
    // Each outlet is split by [snake~ out] into `out_channels` recordings:
    // channel c of outlet k is recording k * out_channels + c, in `expected`
    // and in what the run captures. Empty: every inlet and outlet mono.
    std::vector<int> channels = {};
    int out_channels = 0;
    // For a multichannel case: the mono cases of the suite that channel c of
    // every outlet must equal bit for bit, outlet by outlet, one per channel.
    std::vector<std::string> channels_as = {};
};

struct Run {
    int exit_code = -1;
    std::string console;                       // everything Pd printed
    std::vector<std::vector<Signal>> outputs;  // per case, per outlet
};

// The command that starts the Pd under test (a host wrapper from
// scripts/hosts, or the configured pd).
std::string pd_command();

// Runs every case in one Pd process, at `rate` (Pd's -r), and collects what came out.
Run run(const std::vector<Case> &cases, int rate = sample_rate);

// The banner printed exactly once, nothing else on the console, and a clean exit.
void expect_clean_console(const Run &run);

// Pd's exit after the run was clean and nothing but its own error lines
// came besides the banner: those of a message or a creation argument it
// rejects ("error: ..."), and the lines that name an object it could not
// create ("verbose(0): kv_x~ foo" before 0.54, "kv_x~ foo" from 0.54 on).
void expect_only_host_errors(const Run &run);

// The console's lines, empty ones left out.
std::vector<std::string> lines_of(const std::string &text);

// The text of every object box that Pd could not create, in console order,
// as either Pd wording gives it.
std::vector<std::string> refused_boxes(const std::string &console);

// The case's captured outlets against its expectations, and against the
// case it must equal (`same_as`) in the same suite.
void expect_case(const Case &c, const Run &run, std::size_t index);
void expect_same_as(const std::vector<Case> &cases, const Run &run, std::size_t index);
void expect_channels_as(const std::vector<Case> &cases, const Run &run, std::size_t index);

// Each value held for one whole top-level block, in order: the signal of a
// case whose input or parameter changes at every block.
Signal blocks_of(const std::vector<Sample> &values);

// A sample as Pd text that reads back as the same sample.
std::string text(Sample value);

// A gtest-safe name for a case.
std::string test_name(const std::string &name);

}  // namespace host

// Declares one test per case of `cases()` (a function returning the table) and
// one test of the console, all served by a single Pd run.
#define KV_HOST_SUITE(Suite, cases) \
    KV_HOST_SUITE_CONSOLE(Suite, cases, BannerOnceAndNothingElse, host::expect_clean_console)

// The same with Pd running at another sample rate than host::sample_rate.
#define KV_HOST_SUITE_AT_RATE(Suite, cases, rate)                                       \
    KV_HOST_SUITE_RUN(Suite, cases, BannerOnceAndNothingElse, host::expect_clean_console, \
                      host::run(cases(), rate))

// The same for cases that send Pd what it rejects: its own error lines are
// fine, a crash, a hang or any other line is not.
#define KV_HOST_SUITE_TOLERANT(Suite, cases)                             \
    KV_HOST_SUITE_CONSOLE(Suite, cases, NoCrashAndOnlyPdsOwnErrors, \
                          host::expect_only_host_errors)

#define KV_HOST_SUITE_CONSOLE(Suite, cases, ConsoleTest, console_check) \
    KV_HOST_SUITE_RUN(Suite, cases, ConsoleTest, console_check, host::run(cases()))

#define KV_HOST_SUITE_RUN(Suite, cases, ConsoleTest, console_check, running)                   \
    namespace {                                                                                \
    const host::Run &Suite##_run() {                                                           \
        static const host::Run result = running;                                               \
        return result;                                                                         \
    }                                                                                          \
    class Suite : public ::testing::TestWithParam<std::size_t> {};                             \
    TEST(Suite##Console, ConsoleTest) { console_check(Suite##_run()); }                        \
    TEST_P(Suite, Case) {                                                                      \
        host::expect_case(cases()[GetParam()], Suite##_run(), GetParam());                     \
        host::expect_same_as(cases(), Suite##_run(), GetParam());                              \
        host::expect_channels_as(cases(), Suite##_run(), GetParam());                          \
    }                                                                                          \
    INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Range<std::size_t>(0, cases().size()),        \
                             [](const ::testing::TestParamInfo<std::size_t> &info) {           \
                                 return host::test_name(cases()[info.param].name);             \
                             });                                                               \
    }
