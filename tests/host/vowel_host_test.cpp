// kv_vowel~ in the real host: the impulse response, the choice of a row,
// what clears the memory, and two objects side by side.

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "spectral/formant_coeffs.hpp"
#include "tests/host/harness.hpp"
#include "tests/measure.hpp"
#include "tests/signals.hpp"

namespace {

using host::Signal;

using host::Sample;

const Sample nan = std::numeric_limits<Sample>::quiet_NaN();
const Sample inf = std::numeric_limits<Sample>::infinity();

// The first two outputs of a fresh filter given a single 1: the gain g of
// the row, then a1 times that output as a sample.
Signal onset(int row) {
    const auto &c = kv::formant_coeffs[row];
    const Sample first = static_cast<Sample>(c[0]);
    return {first, static_cast<Sample>(c[1] * first)};
}

Signal impulse(std::size_t count, std::vector<std::size_t> at = {0}) {
    Signal signal(count, 0.0f);
    for (std::size_t t : at) signal[t] = 1;
    return signal;
}

void six_figures(const std::vector<Signal> &out) {
    const char *given[] = {"8.11e-06", "7.25e-05", "3.50e-04", "1.20e-03", "3.30e-03", "7.63e-03"};
    ASSERT_GE(out[0].size(), 6u);
    for (int t = 0; t < 6; t++) EXPECT_TRUE(measure::to_digits(out[0][t], given[t])) << t;
}

// A filter rung by a 1 at sample 0 gets `message` between blocks 0 and 1:
// the 1 at sample 64 then starts it afresh.
host::Case clears_on(const std::string &message) {
    return {.name = "message " + message + " clears the memory",
            .object = "kv_vowel~",
            .inputs = {impulse(128, {0, 64})},
            .messages = {{1, 0, message}},
            .check =
                [](const std::vector<Signal> &out) {
                    ASSERT_GE(out[0].size(), 66u);
                    const Signal expected = onset(0);
                    EXPECT_EQ(out[0][64], expected[0]);
                    EXPECT_EQ(out[0][65], expected[1]);
                },
            .outlets = 1};
}

// An object typed with `setting` filters a single 1 through row `row`.
host::Case uses_row(const std::string &setting, int row) {
    return {.name = "setting " + setting + " uses row " + std::to_string(row),
            .object = "kv_vowel~ " + setting,
            .inputs = {impulse(8)},
            .expected = {onset(row)}};
}

const std::vector<host::Case> &vowel_cases() {
    static const std::vector<host::Case> cases = {
        {.name = "impulse response of setting 0",
         .object = "kv_vowel~",
         .inputs = {impulse(64)},
         .expected = {onset(0)},
         .check = six_figures},
        uses_row("4.9", 4),
        uses_row("-0.5", 0),
        uses_row("2", 2),
        uses_row("7", 4),
        uses_row("-3", 0),
        {.name = "setting sent to the right inlet",
         .object = "kv_vowel~",
         .inputs = {impulse(8)},
         .messages = {{0, 1, "3"}},
         .expected = {onset(3)}},
        {.name = "a NaN comes out as 0 and the filter starts afresh",
         .object = "kv_vowel~",
         .inputs = {{nan, 0.0f, 0.0f, 1.0f, 0.0f}},
         .expected = {signals::joined({{0.0f, 0.0f, 0.0f}, onset(0)})}},
        {.name = "an infinity comes out as 0 and the filter starts afresh",
         .object = "kv_vowel~",
         .inputs = {{-inf, 1.0f, 0.0f}},
         .expected = {signals::joined({{0.0f}, onset(0)})}},
        clears_on("formant_filter 1 foo"),
        clears_on("formant_filter"),
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(VowelHost, vowel_cases)

namespace {

std::vector<host::SampleBits> bits(const Signal &signal) {
    std::vector<host::SampleBits> patterns;
    for (Sample sample : signal) patterns.push_back(std::bit_cast<host::SampleBits>(sample));
    return patterns;
}

// Two objects in one patch, as two channels: each gives exactly what it gives
// when it is the only kv_vowel~ in Pd.
TEST(VowelHostTogether, EachObjectGivesWhatItGivesAlone) {
    const host::Case noise{
        .name = "noise", .object = "kv_vowel~", .inputs = {signals::noise(640, 1)}, .outlets = 1};
    const host::Case tone{.name = "tone",
                          .object = "kv_vowel~ 2",
                          .inputs = {signals::cosine(640, 0.013)},
                          .outlets = 1};
    const host::Run together = host::run({noise, tone});
    const host::Run noise_alone = host::run({noise});
    const host::Run tone_alone = host::run({tone});
    ASSERT_EQ(together.outputs.size(), 2u);
    ASSERT_EQ(noise_alone.outputs.size(), 1u);
    ASSERT_EQ(tone_alone.outputs.size(), 1u);
    ASSERT_GE(together.outputs[0][0].size(), 640u);
    ASSERT_GE(together.outputs[1][0].size(), 640u);
    EXPECT_EQ(bits(together.outputs[0][0]), bits(noise_alone.outputs[0][0]));
    EXPECT_EQ(bits(together.outputs[1][0]), bits(tone_alone.outputs[0][0]));
}

}  // namespace
