// kv_sieve~: passes or holds samples by their level in whole tenths.

#include "gates/sieve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tests/alias.hpp"
#include "tests/perform/antialias_checks.hpp"
#include "tests/perform/checks.hpp"

namespace {

using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();
// 2147483647 and -2147483648 tenths, rounded to float: where every tenfold
// value beyond the 32-bit range ends up.
const t_float top_tenth = 214748368.0f;
const t_float bottom_tenth = -214748368.0f;

// A level's tenth in the build's sample type: the tenfold value formed in
// double (exact for a float, rounded for a double), truncated with
// saturation (NaN counts 0), times 0.1 in double, rounded to a sample.
t_sample tenth_model(t_sample v) {
    const double tenfold = static_cast<double>(v) * 10.0;
    double count = tenfold == tenfold ? std::trunc(tenfold) : 0.0;
    count = std::clamp(count, -2147483648.0, 2147483647.0);
    return static_cast<t_sample>((count == 0 ? 0.0 : count) * 0.1);
}

// The sieve over a signal from a fresh object: a sample goes through where
// its tenth equals the level's (mode 1) or differs from it (mode 0).
Signal sieve_model(t_float mode, t_float level, const Signal &input) {
    const bool keep = mode >= 1;
    t_sample held = 0;
    Signal out;
    for (const t_sample s : input) {
        if ((tenth_model(s) == tenth_model(level)) == keep) held = s;
        out.push_back(held);
    }
    return out;
}

TEST(Sieve, TruncatesTowardZeroToWholeTenths) {
    struct Case {
        t_float value, tenth;
    };
    const Case cases[] = {
        {0.53f, 0.5f},
        {-0.25f, -0.2f},
        {1.0f, 1.0f},
        // 0.7f, 0.9f lie just below 0.7 and 0.9: their exact tenfold value is
        // below 7 and 9 (a float product would round up to them).
        {0.7f, 0.6f},
        {0.9f, 0.8f},
        {0.3f, 0.3f},
        {0.6f, 0.6f},
        {0.1f, 0.1f},
        {-0.1f, -0.1f},
        // The tenth around zero reaches from -0.1 to 0.1, both exclusive, and is +0.
        {0.099999994f, 0.0f},
        {-0.099999994f, 0.0f},
        {-0.0f, 0.0f},
        {1e-40f, 0.0f},
        {-1e-40f, 0.0f},
        {nan, 0.0f},
        {-nan, 0.0f},
        {12345.678f, 12345.6f},
        {-12345.678f, -12345.6f},
        {214748364.0f, 214748368.0f},
        {1e9f, top_tenth},
        {3e38f, top_tenth},
        {inf, top_tenth},
        {-1e9f, bottom_tenth},
        {-inf, bottom_tenth},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(stub::describe(c.value));
        EXPECT_EQ(stub::bits(kv::truncate_to_tenths(c.value)),
                  stub::bits(stub::float_figure(c.tenth, tenth_model(c.value))));
    }
}

// The creation table below shows the mode inlet left of the level inlet.
TEST(Sieve, RegistersWithTwoFloatArgumentsAndHasTwoFloatInlets) {
    // The free routine returns the further channels' held samples.
    stub::expect_shape("kv_sieve~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT},
                                     .float_inlets = 2,
                                     .free_routine = true,
                                     .selectors = {"dsp", "antialias", "clear"}});
}

TEST(Sieve, CreationArgumentsClampTheModeAndKeepTheLevelAsItComes) {
    struct Case {
        std::vector<t_float> args;
        t_float mode, level;
    };
    const Case cases[] = {
        {{}, 0.0f, 0.0f},
        {{3.0f, 0.5f}, 1.0f, 0.5f},
        {{-1.0f, 0.5f}, 0.0f, 0.5f},
        {{0.7f, -0.25f}, 0.7f, -0.25f},
        {{nan, nan}, 0.0f, nan},
        {{-0.0f, -0.0f}, 0.0f, -0.0f},
    };
    for (const auto &c : cases) {
        Object sieve("kv_sieve~", c.args);
        EXPECT_EQ(stub::bits(sieve.stored(1)), stub::bits(c.mode));
        EXPECT_EQ(stub::bits(sieve.stored(2)), stub::bits(c.level));
    }
}

// Each row: the mode and level sent to the inlets of a fresh object (held 0),
// the input and the output.
struct Row {
    const char *what;
    t_float mode, level;
    Signal input, expected;
};

const Row rows[] = {
    {"mode 0 removes the level's tenth and holds the last sample through", 0.0f, 0.5f,
     {0.62f, 0.53f, 0.50f, 0.59f, 0.71f, 0.5999999f, 0.49999997f},
     {0.62f, 0.62f, 0.62f, 0.62f, 0.71f, 0.71f, 0.49999997f}},
    {"mode 1 keeps only the level's tenth", 1.0f, 0.5f,
     {0.2f, 0.55f, 0.3f, 0.51f, -0.55f},
     {0.0f, 0.55f, 0.55f, 0.51f, 0.51f}},
    {"the tenth around zero is removed, 0 until a sample went through", 0.0f, 0.0f,
     {0.05f, -0.099999994f, 0.2f, 0.09f, -0.1f, -0.0f, 1e-40f},
     {0.0f, 0.0f, 0.2f, 0.2f, -0.1f, -0.1f, -0.1f}},
    {"the raw sample goes through, -0 and subnormals included", 1.0f, 0.0f,
     {-0.0f, 0.5f, 1e-40f, -0.05f},
     {-0.0f, -0.0f, 1e-40f, -0.05f}},
    {"a negative level truncates toward zero", 1.0f, -0.25f,
     {-0.3f, -0.29f, -0.35f, -0.2f, -0.19f, -0.25f},
     {0.0f, -0.29f, -0.29f, -0.2f, -0.2f, -0.25f}},
    {"0.7 lies in the tenth from 0.6", 1.0f, 0.7f,
     {0.75f, 0.7f, 0.65f, 0.75f, 0.6f},
     {0.0f, 0.7f, 0.65f, 0.65f, 0.6f}},
    {"0.9 lies in the tenth from 0.8", 1.0f, 0.9f,
     {0.85f, 0.95f, 0.9f},
     {0.85f, 0.85f, 0.9f}},
    {"0.3 stays in the tenth of 0.3", 1.0f, 0.3f,
     {0.3f, 0.29f, 0.39f},
     {0.3f, 0.3f, 0.39f}},
    {"a NaN sample lies in the tenth around zero", 1.0f, 0.0f,
     {0.5f, nan, 0.5f, 0.05f},
     {0.0f, nan, nan, 0.05f}},
    {"a NaN level means the tenth around zero", 1.0f, nan,
     {0.5f, -0.05f, 0.1f},
     {0.0f, -0.05f, -0.05f}},
    // 838860.75 is 8388607 tenths, 838860.6875 one tenth less and 838860.8125
    // one more; each gives a tenth of its own.
    {"high levels keep their tenths apart", 1.0f, 838860.75f,
     {838860.6875f, 838860.75f, 838860.8125f},
     {0.0f, 838860.75f, 838860.75f}},
    // Higher still, 10485762 and 10485763 tenths round to the same float
    // tenth, 1048576.25, and so match each other.
    {"where neighbouring tenths round together, they match", 1.0f, 1048576.25f,
     {1048576.375f, 1048576.5f},
     {1048576.375f, 1048576.375f}},
    {"beyond the integer range every level of one sign shares a tenth", 1.0f, 1e30f,
     {100.0f, inf, 3e9f, -inf, 214748352.0f},
     {0.0f, inf, 3e9f, 3e9f, 3e9f}},
    {"the same below the range", 0.0f, -inf,
     {-1e10f, 5.0f, -3e38f, -inf},
     {0.0f, 5.0f, 5.0f, 5.0f}},
    // The inlet stores any mode; the block works with its integer part.
    {"mode 1.5 works as 1", 1.5f, 0.5f, {0.55f, 0.7f}, {0.55f, 0.55f}},
    {"mode 2 works as 1", 2.0f, 0.5f, {0.55f, 0.7f}, {0.55f, 0.55f}},
    {"mode -0.9 works as 0", -0.9f, 0.5f, {0.7f, 0.55f}, {0.7f, 0.7f}},
    {"mode -1 works as 0", -1.0f, 0.5f, {0.7f, 0.55f}, {0.7f, 0.7f}},
    {"mode NaN works as 0", nan, 0.5f, {0.7f, 0.55f}, {0.7f, 0.7f}},
};

TEST(Sieve, SievesEverySampleBitExactlyInEveryLayout) {
    // A block length of 1 carries the held sample across every block.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const auto make = stub::maker("kv_sieve~", {1.0f, 0.25f}, {row.mode, row.level});
        const Signal model = sieve_model(row.mode, row.level, row.input);
        Signal expected;
        for (std::size_t i = 0; i < model.size(); i++)
            expected.push_back(stub::float_figure(static_cast<float>(row.expected[i]), model[i]));
        stub::expect_outputs(make, {row.input}, {expected});
    }
}

// The held sample lives in the record: it carries over block boundaries,
// changes of mode and level, and a rebuilt DSP chain with new vectors.
TEST(Sieve, TheHeldSampleSurvivesBlocksParameterChangesAndDspRebuilds) {
    Object sieve("kv_sieve~", {0.0f, 0.5f});
    Signal in(3), out(3);
    const auto block = [&](Signal input, const Signal &expected) {
        std::copy(input.begin(), input.end(), in.begin());
        sieve.perform();
        EXPECT_TRUE(stub::same_bits(out, expected));
    };
    sieve.dsp({in.data(), out.data()}, 3);
    block({0.2f, 0.8f, 0.55f}, {0.2f, 0.8f, 0.8f});
    block({0.5f, 0.51f, 0.59f}, {0.8f, 0.8f, 0.8f});
    sieve.send(1, 1.0f);  // keep only the tenth of 0.5
    block({0.3f, 0.7f, 0.9f}, {0.8f, 0.8f, 0.8f});
    sieve.send(2, 0.3f);  // now keep only the tenth of 0.3
    block({0.5f, 0.35f, 0.5f}, {0.8f, 0.35f, 0.35f});

    // DSP rebuilt with other vectors, here the output on the input.
    Signal shared(2);
    sieve.dsp({shared.data(), shared.data()}, 2);
    shared[0] = 0.9f;
    shared[1] = 0.0f;
    sieve.perform();
    EXPECT_TRUE(stub::same_bits(shared, {0.35f, 0.35f}));
    shared[0] = 0.31f;
    shared[1] = 0.2f;
    sieve.perform();
    EXPECT_TRUE(stub::same_bits(shared, {0.31f, 0.31f}));
}

// What a user types: a level or a sample of a whole number of tenths,
// k / 10 for k from -99 to 99, as each build reads the decimal. Many floats
// lie just below their decimal (0.7, 0.9, 1.3 ...), and their exact tenfold
// value truncates to the tenth below; in pd64 the double's tenfold value
// rounds to k itself, so every typed tenth is its own.
TEST(Sieve, TypedTenthsAsEachBuildReadsThem) {
    const std::vector<int> below_in_float = {7,  9,  13, 14, 18, 19, 21, 23, 26, 28, 31, 33, 36,
                                             38, 41, 42, 46, 47, 51, 52, 56, 57, 61, 62, 66, 67,
                                             71, 72, 76, 77, 82, 84, 87, 89, 92, 94, 97, 99};
    for (int k = -99; k <= 99; k++) {
        char typed[16];
        std::snprintf(typed, sizeof typed, "%s%d.%d", k < 0 ? "-" : "", std::abs(k) / 10,
                      std::abs(k) % 10);
        SCOPED_TRACE(typed);
        const t_float value = static_cast<t_float>(std::strtod(typed, nullptr));
        const bool below = kv::sample_bits == 32 && std::find(below_in_float.begin(),
                                                              below_in_float.end(),
                                                              std::abs(k)) != below_in_float.end();
        const int tenths = below ? k - (k > 0 ? 1 : -1) : k;
        EXPECT_EQ(kv::tenth_count(value), tenths);
        EXPECT_EQ(stub::bits(kv::truncate_to_tenths(value)), stub::bits(tenth_model(value)));
    }
}

}  // namespace

namespace {

// The antialias mode: the sieve in continuous time. Its harmonics are
// checked at 100 Hz, where a sine of amplitude 2 moves 0.03 a sample and
// the plain object sees every crossing of the tenth as the continuous sieve
// does. At 4987 Hz it moves 1.4 a sample, past the tenth, and the plain
// object's harmonics (2 to 4 at -37 dB in mode 0) come of where its samples
// happen to land in the tenth; the continuous sieve's lie under -60 dB.
// Mode 1 holds all but the tenth: its output is the small step between the
// values held above and below, which in the plain object depends on where
// the last sample in the tenth fell (at 10 kHz it seldom falls there at all),
// so only its alias at the table's frequency is compared.
const aacheck::Subject removing = {.what = "mode 0", .name = "kv_sieve~", .args = {0.0f, 0.5f},
                                   .plain_alias = -19.2, .most_alias = -65, .fidelity_hz = 100,
                                   .linear_when_quiet = true};
const aacheck::Subject keeping = {.what = "mode 1", .name = "kv_sieve~", .args = {1.0f, 0.5f},
                                  .plain_alias = -26.2, .most_alias = -55, .fidelity_hz = 0};

TEST(SieveAntialias, MeetsTheFigures) {
    aacheck::expect_figures(removing);
    const stub::Signal x = alias::sine(4987, 44100);
    EXPECT_NEAR(alias::alias_db(aacheck::render(keeping, false, x, 44100)[0], 4987, 44100),
                keeping.plain_alias, 0.5);
    EXPECT_LE(alias::alias_db(aacheck::render(keeping, true, x, 44100)[0], 4987, 44100),
              keeping.most_alias);
}

// Measured where the tenth lies beyond the signal.
TEST(SieveAntialias, HasAFixedLatency) {
    aacheck::expect_fixed_latency({.what = "out of reach", .name = "kv_sieve~", .args = {0.0f, 5.0f}});
}

// Off again, the held sample is the one the plain sieve, run beside the
// mode, would hold: the output is a fresh object's.
TEST(SieveAntialias, IsExactWhenOff) {
    aacheck::expect_exact_when_off(removing);
    aacheck::expect_exact_when_off(keeping);
}

// (A change of mode is left out: switched to mode 1 the continuous sieve
// takes up the input where it next crosses into the tenth, a step from the
// value held before that the plain object makes too, but only where a
// sample happens to land in the tenth.)
TEST(SieveAntialias, SwitchesAndFollowsItsLevelWithoutClicks) {
    aacheck::expect_no_clicks(removing, 2, -0.5f);
    aacheck::expect_no_clicks(keeping, 2, 0.25f);
}

TEST(SieveAntialias, RecoversFromBadInput) {
    aacheck::expect_recovers_from_bad_input(removing);
    aacheck::expect_recovers_from_bad_input(keeping);
}

TEST(SieveAntialias, KeepsChannelsApart) {
    aacheck::expect_channels_apart(removing);
}

// The tenths are the plain object's: a ramp through the level's tenth comes
// out held at the tenth's lower end (mode 0), and a level typed 0.7, the
// float just below 0.7, removes the tenth from 0.6, as the plain object does.
TEST(SieveAntialias, KeepsTheLevelsTenths) {
    stub::Signal ramp(44100);
    for (std::size_t t = 0; t < ramp.size(); t++) ramp[t] = static_cast<t_sample>(double(t) / 44100.0);
    for (const auto &[level, low] : {std::pair{0.5f, 0.5}, std::pair{0.7f, 0.6}, std::pair{0.3f, 0.3}}) {
        SCOPED_TRACE(level);
        const auto out = aacheck::render({.name = "kv_sieve~", .args = {0.0f, level}}, true, ramp, 44100)[0];
        // The middle of the tenth, a few samples late.
        const auto middle = static_cast<std::size_t>((low + 0.05) * 44100) + 4;
        EXPECT_NEAR(out[middle], low, 1e-4);
        EXPECT_NEAR(out[middle + 4410], low + 0.15, 1e-4) << "through again above it";
    }
}

// "clear" resets the mode's filters and held value too: from a block on,
// the output is what a fresh object in the mode gives.
TEST(SieveAntialias, ClearResetsTheMode) {
    const stub::Signal noise = signals::noise(4096, 3);
    const stub::Signal after = alias::sine(4987, 44100, 2, 0.1);
    stub::Object used("kv_sieve~", {0.0f, 0.5f});
    used.message("antialias", {stub::float_atom(1)});
    stub::run(used, {noise}, 64);
    used.message("clear");
    stub::Object fresh("kv_sieve~", {0.0f, 0.5f});
    fresh.message("antialias", {stub::float_atom(1)});
    const stub::Signal padded = stub::padded(after, 64);
    const auto a = stub::run(used, {padded}, 64)[0];
    const auto b = stub::run(fresh, {padded}, 64)[0];
    EXPECT_TRUE(stub::same_bits(stub::Signal(a.begin() + 64, a.end()), stub::Signal(b.begin() + 64, b.end())));
    const auto uncleared = [&] {
        stub::Object o("kv_sieve~", {0.0f, 0.5f});
        o.message("antialias", {stub::float_atom(1)});
        stub::run(o, {noise}, 64);
        return stub::run(o, {padded}, 64)[0];
    }();
    EXPECT_FALSE(stub::same_bits(uncleared, a)) << "the history is heard without it";
}

}  // namespace
