// kv_freqdiv~: the two averaging paths, divisors changed between blocks, the
// counters carried across blocks and DSP restarts, and the ends of their ranges.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using signals::joined;
using signals::repeated;
using stub::Object;
using stub::Signal;

// As a creation argument NaN turns into divisor 1, while the same value sent to the inlet is kept
// and freezes the output, so the tests try it both ways.
const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

// The free routine returns the further channels' counters.
TEST(Freqdiv, RegistersWithOneFloatArgumentAndHasTheDivisorInlet) {
    stub::expect_shape("kv_freqdiv~", {.arg_types = {A_DEFFLOAT},
                                       .float_inlets = 1,
                                       .free_routine = true,
                                       .selectors = {"dsp", "clear"}});
}

// Only creation replaces a value: no argument, either zero and NaN all become 1, while 2.9 and -3
// are stored as given. The fraction and the sign play no part until the samples are processed.
TEST(Freqdiv, CreationArgumentZeroMeansDivisorOne) {
    struct Case {
        std::vector<t_float> args;
        t_float divisor;
    };
    const Case cases[] = {{{}, 1.0f},      {{0.0f}, 1.0f},   {{-0.0f}, 1.0f},
                          {{nan}, 1.0f},   {{2.9f}, 2.9f},   {{-3.0f}, -3.0f}};
    for (const auto &c : cases) {
        Object freqdiv("kv_freqdiv~", c.args);
        // Comparing bits rather than values tells +0 from -0 and would let a stored NaN be
        // recognised.
        EXPECT_EQ(stub::bits(freqdiv.stored(1)), stub::bits(c.divisor));
    }
    // The inlet makes no such replacement: a 0 sent there stays 0. A row of change_rows() shows
    // what it does to the sound.
    Object freqdiv("kv_freqdiv~");
    freqdiv.send(1, 0.0f);
    EXPECT_EQ(stub::bits(freqdiv.stored(1)), stub::bits(0.0f));
}

// The count given to repeated() is a length in samples, not a number of periods: repeated(square4,
// 9) is two whole periods and one more sample.
const Signal square4 = {0.5f, 0.5f, -0.5f, -0.5f};
const Signal alternating = {0.5f, -0.5f};

// Input and expected output have the same length, and each row assumes counters that start at
// zero.
struct Row {
    const char *what;
    t_float divisor;  // creation argument
    Signal input, expected;
};

// At a flip the output takes the mean magnitude of the samples since the last one, with the sign
// alternating and the first flip positive. For a divisor N of 2 or more this comes when the
// crossings counted reach N - 1. With divisor 3, square4 crosses at samples 0, 2, 4 and 6; the
// count reaches 2 at sample 2, starts again from 0 and reaches 2 once more at sample 6. Each level
// so lasts 4 samples, and the output's period is 8 against the input's 4.
const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
        // The first crossing makes the first change with an empty sum: the
        // first half period is silent.
        {"divisor 1 flips at every crossing", 1, repeated(square4, 9),
         {0, 0, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f}},
        {"divisor 2 also flips at every crossing, after adding the sample", 2,
         repeated(square4, 9), {0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f}},
        {"divisor 2.9 is divisor 2", 2.9f, repeated(square4, 9),
         {0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f}},
        {"divisor 3 halves the frequency, over many blocks", 3, repeated(square4, 300),
         joined({{0, 0}, repeated({0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, -0.5f}, 298)})},
        // Divide-by-1 averages up to the sample before the crossing, larger
        // divisors up to and including it; both sums are float sums.
        {"divisor 1 window", 1, {0.2f, 0.4f, -0.6f, -0.8f, 0.1f},
         {0, 0, -((0.2f + 0.4f) / 2), -((0.2f + 0.4f) / 2), (0.6f + 0.8f) / 2}},
        {"divisor 2 window", 2, {0.2f, 0.4f, -0.6f, -0.8f, 0.1f},
         {0.2f, 0.2f, -((0.4f + 0.6f) / 2), -((0.4f + 0.6f) / 2), (0.8f + 0.1f) / 2}},
        {"touching 0 and returning counts as a crossing", 1, {1, 0, 1, 0, -1, 0, -1},
         {0, 0, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f}},
        {"a negative divisor never flips", -3, repeated(alternating, 200), Signal(200, 0.0f)},
        {"a divisor beyond the 32-bit range saturates and never comes round", 1e10f,
         repeated(alternating, 200), Signal(200, 0.0f)},
        {"a divisor far below saturates too", -1e10f, repeated(alternating, 200),
         Signal(200, 0.0f)},
        {"one sign only: only the first sample crosses", 1, Signal(200, 0.3f), Signal(200, 0.0f)},
        {"silence never crosses", 2, Signal(200, 0.0f), Signal(200, 0.0f)},
    };
    return table;
}

TEST(Freqdiv, DividesBitExactlyInEveryLayout) {
    for (const auto &row : rows()) {
        SCOPED_TRACE(row.what);
        stub::expect_outputs(stub::maker("kv_freqdiv~", {row.divisor}, {}), {row.input},
                             {row.expected});
    }
}

// One object plays the 384 samples in three runs of 128, and the joined output must equal that of
// a single unbroken run. Counters cleared at a restart would show as two silent samples at the
// head of the second and third parts.
TEST(Freqdiv, CountersSurviveDspRestarts) {
    const Signal input = repeated(square4, 3 * 128);
    const Signal period = {0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    // The first flip comes at sample 2, so two zeros precede the periods and 384 - 2 = 382 samples
    // are left for them.
    const Signal expected = joined({{0, 0}, repeated(period, 3 * 128 - 2)});
    for (const auto &layout : {stub::Layout::separate(), stub::Layout::in_place()})
        for (int n : stub::block_lengths()) {
            SCOPED_TRACE(layout.name + ", block length " + std::to_string(n));
            // A new object for every layout and block length keeps one combination's counters out
            // of the next.
            Object freqdiv("kv_freqdiv~", {3});
            Signal out;
            for (std::size_t start = 0; start < input.size(); start += 128) {
                const Signal part(input.begin() + static_cast<std::ptrdiff_t>(start),
                                  input.begin() + static_cast<std::ptrdiff_t>(start + 128));
                out = joined({out, stub::run1(freqdiv, part, n, layout)});
            }
            EXPECT_TRUE(stub::same_bits(out, expected));
        }
}

// A block of 64 with four crossings, then staying below 0: 64 samples of
// magnitude 0.5 in the window and crossings at 4.
const Signal four_crossings = joined({{0.5f, -0.5f, 0.5f, -0.5f}, Signal(60, -0.5f)});

// The first signal is played with the old divisor and leaves the counters that the second one
// meets under the new divisor.
struct ChangeRow {
    const char *what;
    t_float divisor, new_divisor;
    Signal first, second, expected_first, expected_second;
};

// After four_crossings the count is 4. Under divisor 5 the remainder is 4, already N - 1, so the
// next sample flips without crossing. Under divisor 3 it is 4 mod 3 = 1, so the flip waits for one
// more crossing, at the third sample of the second signal. In the freezing rows the first block
// ends on -0.5, and that level is held.
const std::vector<ChangeRow> &change_rows() {
    static const std::vector<ChangeRow> table = {
        {"a remainder already at N - 1 flips at the next block's first sample", 6, 5,
         four_crossings, {-0.5f, -0.5f}, Signal(64, 0.0f), {0.5f, 0.5f}},
        {"a lower N flips when the remainder next reaches N - 1", 10, 3, four_crossings,
         {-0.5f, -0.5f, 0.5f, 0.5f}, Signal(64, 0.0f), {0, 0, 0.5f, 0.5f}},
        {"divisor 0.5 freezes the output", 1, 0.5f, repeated(alternating, 64),
         repeated(alternating, 64), joined({{0}, repeated({-0.5f, 0.5f}, 63)}), Signal(64, -0.5f)},
        {"divisor 0 sent to the inlet freezes it too", 1, 0, repeated(alternating, 64),
         repeated(alternating, 64), joined({{0}, repeated({-0.5f, 0.5f}, 63)}), Signal(64, -0.5f)},
        {"a NaN divisor freezes it", 1, nan, repeated(alternating, 64), repeated(alternating, 64),
         joined({{0}, repeated({-0.5f, 0.5f}, 63)}), Signal(64, -0.5f)},
    };
    return table;
}

TEST(Freqdiv, ADivisorSentBetweenBlocksHoldsFromTheNextBlock) {
    for (const auto &row : change_rows())
        for (int n : stub::block_lengths()) {
            SCOPED_TRACE(std::string(row.what) + ", block length " + std::to_string(n));
            Object freqdiv("kv_freqdiv~", {row.divisor});
            EXPECT_TRUE(stub::same_bits(stub::run1(freqdiv, row.first, n), row.expected_first));
            freqdiv.send(1, row.new_divisor);
            // The second signal may be shorter than a block, so it is padded to whole blocks and
            // only the samples the row describes are compared.
            const Signal second = stub::padded(row.second, static_cast<std::size_t>(n));
            EXPECT_TRUE(stub::same_bits(stub::head(stub::run1(freqdiv, second, n),
                                                   row.expected_second.size()),
                                        row.expected_second));
        }
}

// The record's fields after the header, in their order: divisor, the first
// channel's counters (abs_sum, sample_count, level, prev_in, polarity,
// crossings), the further channels' counters, f. Reaching them lets a test
// start from counts that real signals take hours to build.
enum Field { divisor, abs_sum, sample_count, level, prev_in, polarity, crossings, f };

// The sixth slot is declared as a t_float for its size alone: it holds the crossings as a 32-bit
// integer and must be read and written as one.
struct Channels {
    t_float counters[6];  // channel 0's, abs_sum to crossings
    void *more;
    int more_size, more_used;
};

// This copy of the object's layout must follow the real record field by field, since the offsets
// used for raw access are taken from it.
struct Record {
    t_object x_obj;
    t_float divisor;
    Channels channels;
    t_float f;
};

// The six counters are reached by their place in the enum, in steps of 4 bytes from the start of
// channels: abs_sum is 1 and lies at 0, crossings is 6 and lies at 4 * 5 = 20. A counter moved in
// the enum would silently address another one.
char *field_address(Object &object, Field field) {
    const std::size_t offset = field == divisor ? offsetof(Record, divisor)
                               : field == f     ? offsetof(Record, f)
                                                : offsetof(Record, channels) + 4 * (field - 1);
    return reinterpret_cast<char *>(object.record()) + offset;
}

// The caller picks the type, and nothing checks it against the field: std::int32_t for crossings,
// t_float for the others. Copying the bytes avoids reading the record through a pointer of the
// wrong type.
template <class T>
T get(Object &object, Field field) {
    T value;
    std::memcpy(&value, field_address(object, field), sizeof value);
    return value;
}

// Nothing else in the record is adjusted, so a test that sets one counter must also set those that
// have to agree with it.
template <class T>
void put(Object &object, Field field, T value) {
    std::memcpy(field_address(object, field), &value, sizeof value);
}

TEST(FreqdivCounters, LieInTheRecordInTheirOrder) {
    Object freqdiv("kv_freqdiv~", {10});
    // These two checks stop the test before any raw read if the record's size or the place of f
    // differs from the copy above.
    ASSERT_EQ(freqdiv.info().main_signal_offset, static_cast<int>(offsetof(Record, f)));
    ASSERT_EQ(freqdiv.info().size, sizeof(Record));
    // Divisor 10 needs nine crossings, so the three here only accumulate: 0.5 + 0.5 + 0.25 = 1.25
    // over 3 samples. Level and polarity stay at 0 because no flip has happened, and the first
    // sample counts as a crossing from the initial 0.
    stub::run1(freqdiv, {0.5f, -0.5f, 0.25f}, 1);
    EXPECT_EQ(get<t_float>(freqdiv, divisor), 10.0f);
    EXPECT_EQ(get<t_float>(freqdiv, abs_sum), 1.25f);
    EXPECT_EQ(get<t_float>(freqdiv, sample_count), 3.0f);
    EXPECT_EQ(get<t_float>(freqdiv, level), 0.0f);
    EXPECT_EQ(get<t_float>(freqdiv, prev_in), 0.25f);
    EXPECT_EQ(get<t_float>(freqdiv, polarity), 0.0f);
    EXPECT_EQ(get<std::int32_t>(freqdiv, crossings), 3);
}

TEST(FreqdivCounters, CrossingsStopAtTheLargest32BitValue) {
    for (int n : {1, 4}) {
        SCOPED_TRACE("block length " + std::to_string(n));
        // Divisor 0.5 never flips, so the count can climb without being reset. The first of the
        // four crossings takes it to the top value, and the other three must leave it there
        // instead of wrapping to a negative number.
        Object freqdiv("kv_freqdiv~", {0.5f});
        put<std::int32_t>(freqdiv, crossings, int32_max - 1);
        EXPECT_TRUE(stub::same_bits(stub::run1(freqdiv, {0.5f, -0.5f, 0.5f, -0.5f}, n),
                                    Signal(4, 0.0f)));
        EXPECT_EQ(get<std::int32_t>(freqdiv, crossings), int32_max);
        // The top value leaves the remainder 1 of divisor 2: the next block
        // flips at once, with the mean of the five samples since.
        freqdiv.send(1, 2);
        // The sample repeats the sign of the one before it, so the flip is due to the stored
        // remainder alone. Zeros that pad the block to 4 add no crossing, which is why the count
        // still reads 0 afterwards.
        const Signal next = stub::run1(freqdiv, stub::padded({-0.5f}, n), n);
        EXPECT_TRUE(stub::same_bits(stub::head(next, 1), {0.5f}));
        EXPECT_EQ(get<std::int32_t>(freqdiv, crossings), 0);
    }
}

TEST(FreqdivCounters, TheSampleCountStopsAt2To24) {
    // Adding 1 to 2^24, or 0.5 to 2^23, leaves a float unchanged: the window's
    // mean stays 2^23 / 2^24 however many samples more it holds.
    Object freqdiv("kv_freqdiv~");
    put<t_float>(freqdiv, sample_count, 16777216.0f);
    put<t_float>(freqdiv, abs_sum, 8388608.0f);
    // With a previous input of 0.5 the first sample is no crossing; from the initial 0 it would
    // flip at once and empty the prepared window. The flip comes at the fourth sample, which is
    // outside its own window under divisor 1, and gives 8388608 / 16777216 = 0.5.
    put<t_float>(freqdiv, prev_in, 0.5f);
    EXPECT_TRUE(stub::same_bits(stub::run1(freqdiv, {0.5f, 0.5f, 0.5f, -0.5f}, 1),
                                {0, 0, 0, 0.5f}));
}

}  // namespace
