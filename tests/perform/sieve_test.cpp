// kv_sieve~: passes or holds samples by their level in whole tenths.

#include "gates/sieve.hpp"

#include <gtest/gtest.h>

#include <limits>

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
        EXPECT_EQ(stub::bits(kv::truncate_to_tenths(c.value)), stub::bits(c.tenth));
    }
}

// The creation table below shows the mode inlet left of the level inlet.
TEST(Sieve, RegistersWithTwoFloatArgumentsAndHasTwoFloatInlets) {
    // The free routine returns the further channels' held samples.
    stub::expect_shape("kv_sieve~", {.arg_types = {A_DEFFLOAT, A_DEFFLOAT},
                                     .float_inlets = 2,
                                     .free_routine = true,
                                     .selectors = {"dsp", "clear"}});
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
        stub::expect_outputs(make, {row.input}, {row.expected});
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

}  // namespace
