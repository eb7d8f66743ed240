// kv_vowel~: the recurrence, the choice of a row, each object's own memory,
// and what clears it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "spectral/formant_coeffs.hpp"
#include "tests/measure.hpp"
#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

std::unique_ptr<Object> vowel(t_float setting) {
    auto object = std::make_unique<Object>("kv_vowel~");
    object->send(1, setting);
    return object;
}

Signal impulse(std::size_t count, t_float a = 1) {
    Signal signal(count, 0.0f);
    signal[0] = a;
    return signal;
}

bool subnormal(t_float v) {
    return std::fpclassify(v) == FP_SUBNORMAL;
}

// y(t) = g x(t) + a1 y(t-1) + ... + a10 y(t-10), summed in double in that
// order, every y rounded to float before it is used again; the row of each
// sample from `row_at`. A subnormal y is a zero of its sign, as x86 Pd's
// flush-to-zero gives it, unless `flush` is false.
//
// The flush acts on every double result too: float samples never take the
// recurrence's doubles anywhere near the double's subnormal range, pd64's
// tails do.
template <class RowAt>
Signal recurrence(const Signal &input, RowAt row_at, bool flush = true) {
    const auto flushed = [flush](double v) {
        return flush && std::fpclassify(v) == FP_SUBNORMAL ? std::copysign(0.0, v) : v;
    };
    Signal out(input.size());
    for (std::size_t t = 0; t < input.size(); t++) {
        const auto &c = kv::formant_coeffs[row_at(t)];
        double acc = flushed(static_cast<double>(input[t]) * c[0]);
        for (std::size_t j = 1; j <= 10; j++)
            acc = flushed(acc + flushed((t >= j ? static_cast<double>(out[t - j]) : 0.0) * c[j]));
        out[t] = static_cast<t_float>(acc);
        if (flush && subnormal(out[t])) out[t] = std::copysign(0.0f, out[t]);
    }
    return out;
}

Signal recurrence(const Signal &input, int row, bool flush = true) {
    return recurrence(input, [row](std::size_t) { return row; }, flush);
}

TEST(Vowel, RegistersWithOneFloatArgumentAndTheFormantFilterMessage) {
    // The free routine returns the further channels' memories.
    stub::expect_shape("kv_vowel~", {.arg_types = {A_DEFFLOAT},
                                     .float_inlets = 1,
                                     .free_routine = true,
                                     .selectors = {"dsp", "formant_filter", "clear"}});
    const stub::Method *message = stub::library().find("kv_vowel~")->method("formant_filter");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->arg_types, std::vector<t_atomtype>{A_GIMME});
}

TEST(Vowel, SettingDefaultsToZeroAndIsStoredAsItComes) {
    stub::expect_creation("kv_vowel~", {{{}, {0.0f}},
                                        {{0.0f}, {0.0f}},
                                        {{-0.0f}, {0.0f}},
                                        {{nan}, {0.0f}},
                                        {{4.9f}, {4.9f}},
                                        {{-0.5f}, {-0.5f}}});
    Object filter("kv_vowel~", {3.0f});
    filter.send(1, 0.0f);
    EXPECT_EQ(stub::bits(filter.stored(1)), stub::bits(0.0f));
    filter.send(1, 9.0f);
    EXPECT_EQ(filter.stored(1), 9.0f);
}

TEST(Vowel, FiltersByTheRecurrenceOfItsRow) {
    const std::vector<Signal> inputs{impulse(256), signals::noise(500, 1),
                                     signals::cosine(700, 0.01)};
    for (int row = 0; row < kv::formant_rows; row++) {
        SCOPED_TRACE("row " + std::to_string(row));
        for (const auto &input : inputs)
            stub::expect_outputs([row] { return vowel(static_cast<t_float>(row)); }, {input},
                                 {recurrence(input, row)});
    }
}

TEST(Vowel, ImpulseResponseOfRowZero) {
    const char *given[] = {"8.11e-06", "7.25e-05", "3.50e-04", "1.20e-03", "3.30e-03", "7.63e-03"};
    Object filter("kv_vowel~");
    const Signal out = stub::run1(filter, impulse(64), 64);
    for (int t = 0; t < 6; t++) EXPECT_TRUE(measure::to_digits(out[t], given[t])) << t;
    EXPECT_EQ(out[0], static_cast<t_float>(8.11044e-06));
}

TEST(Vowel, TheIntegerPartOfTheSettingPicksTheRowWithinTheTable) {
    struct Case {
        t_float setting;
        int row;
    };
    const Case cases[] = {{4.9f, 4}, {-0.5f, 0}, {2.0f, 2},  {1.999f, 1}, {3.5f, 3},
                          {5.0f, 4}, {7.0f, 4},  {-3.0f, 0}, {1e30f, 4},  {-1e30f, 0},
                          {nan, 0},  {inf, 4},   {-inf, 0}};
    const Signal input = signals::noise(320, 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        const Signal out = stub::run1(*vowel(c.setting), input, 64);
        EXPECT_TRUE(stub::same_bits(out, recurrence(input, c.row)));
    }
}

TEST(Vowel, ANewSettingChangesTheWeightsAndKeepsTheMemory) {
    const Signal input = signals::noise(192, 3);
    auto filter = vowel(0);
    Signal in(64), out(64), result;
    filter->dsp({in.data(), out.data()}, 64);
    for (std::size_t start = 0; start < input.size(); start += 64) {
        if (start == 64) filter->send(1, 3);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), 64, in.begin());
        filter->perform();
        result.insert(result.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(
        stub::same_bits(result, recurrence(input, [](std::size_t t) { return t < 64 ? 0 : 3; })));
}

TEST(Vowel, EveryRowDiesAway) {
    // The poles lie close to the unit circle; rounded weights would let the
    // impulse response grow until it overflows.
    for (int row = 0; row < kv::formant_rows; row++) {
        SCOPED_TRACE(row);
        const Signal out = stub::run1(*vowel(static_cast<t_float>(row)), impulse(8192), 64);
        t_sample peak = 0, late = 0;
        for (std::size_t t = 0; t < out.size(); t++) {
            ASSERT_TRUE(std::isfinite(out[t])) << t;
            peak = std::max(peak, std::fabs(out[t]));
            if (t >= out.size() - 1024) late = std::max(late, std::fabs(out[t]));
        }
        EXPECT_GT(peak, 0.01f);
        EXPECT_LT(late, peak * 1e-9f);
    }
}

// Left alone, every row's impulse response rings on at subnormal levels for
// ever; flushed, it stays among normal values (or zeros), which cost no more
// than a loud signal.
TEST(Vowel, ARingingTailIsFlushedInsteadOfRunningIntoSubnormalValues) {
    // A double's tail takes far longer to get there.
    const Signal input = impulse(kv::sample_bits == 32 ? 24576 : 400000);
    for (int row = 0; row < kv::formant_rows; row++) {
        SCOPED_TRACE(row);
        const Signal unflushed = recurrence(input, row, false);
        ASSERT_TRUE(std::any_of(unflushed.begin(), unflushed.end(), subnormal));
    }
    for (const int row : {0, 3}) {
        SCOPED_TRACE(row);
        stub::expect_outputs([row] { return vowel(static_cast<t_float>(row)); }, {input},
                             {recurrence(input, row)});
    }
}

TEST(Vowel, EachObjectFiltersWithItsOwnMemory) {
    // Two objects run block after block, as two channels in one DSP chain.
    const Signal left = signals::noise(320, 4), right = signals::cosine(320, 0.02);
    auto first = vowel(0), second = vowel(2);
    Signal in_first(64), out_first(64), in_second(64), out_second(64);
    first->dsp({in_first.data(), out_first.data()}, 64);
    second->dsp({in_second.data(), out_second.data()}, 64);
    Signal got_first, got_second;
    for (std::size_t start = 0; start < left.size(); start += 64) {
        const auto from = static_cast<std::ptrdiff_t>(start);
        std::copy_n(left.begin() + from, 64, in_first.begin());
        std::copy_n(right.begin() + from, 64, in_second.begin());
        first->perform();
        second->perform();
        got_first.insert(got_first.end(), out_first.begin(), out_first.end());
        got_second.insert(got_second.end(), out_second.begin(), out_second.end());
    }
    EXPECT_TRUE(stub::same_bits(got_first, stub::run1(*vowel(0), left, 64)));
    EXPECT_TRUE(stub::same_bits(got_second, stub::run1(*vowel(2), right, 64)));
}

// Where an output is not finite, that sample comes out as 0 and the filter
// starts afresh after it.
TEST(Vowel, ANonFiniteOutputIsDroppedAndTheMemoryCleared) {
    struct Case {
        const char *what;
        Signal input;
        std::size_t at;  // the sample whose output is not finite
    };
    const Signal noise = signals::noise(400, 5);
    auto with = [&noise](std::size_t at, t_float bad) {
        Signal input = noise;
        input[at] = bad;
        return input;
    };
    // A constant near the largest float drives the resonances past it at
    // its 16th sample. Near the largest double, the sum overflows sooner,
    // at the 9th, as each weight times an output near the top overflows
    // inside the double sum; the filter then starts afresh on the constant
    // and overflows again.
    Signal overflow = noise;
    std::fill(overflow.begin(), overflow.begin() + 16,
              kv::sample_bits == 32 ? t_sample(3e38f) : t_sample(1.585e308));
    const Case cases[] = {
        {"NaN", with(100, nan), 100},
        {"infinity", with(130, inf), 130},
        {"minus infinity", with(1, -inf), 1},
        {"overflow", overflow, kv::sample_bits == 32 ? 15u : 8u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The output up to the first drop, 0 there, then a fresh filter on
        // the rest, dropping again where that goes non-finite.
        Signal expected;
        std::size_t start = 0;
        std::vector<std::size_t> drops;
        while (start < c.input.size()) {
            const Signal part(c.input.begin() + static_cast<std::ptrdiff_t>(start), c.input.end());
            const Signal free_running = recurrence(part, 0);
            const auto bad = std::find_if(free_running.begin(), free_running.end(),
                                          [](t_sample y) { return !std::isfinite(y); });
            expected.insert(expected.end(), free_running.begin(), bad);
            if (bad == free_running.end()) break;
            expected.push_back(0.0f);
            drops.push_back(start + static_cast<std::size_t>(bad - free_running.begin()));
            start = drops.back() + 1;
        }
        ASSERT_FALSE(drops.empty());
        EXPECT_EQ(drops.front(), c.at);
        if (kv::sample_bits == 32) {
            EXPECT_EQ(drops.size(), 1u);
        }
        stub::expect_outputs([] { return vowel(0); }, {c.input}, {expected});
    }
}

TEST(Vowel, TheFormantFilterMessageClearsTheMemoryWhateverItsArguments) {
    const std::vector<std::vector<t_atom>> argument_lists{
        {}, {stub::float_atom(1)}, {stub::symbol_atom("foo"), stub::float_atom(-2)}};
    const Signal ringing = impulse(64), later = signals::noise(128, 6);
    for (const auto &arguments : argument_lists) {
        SCOPED_TRACE(arguments.size());
        auto filter = vowel(1);
        stub::run1(*filter, ringing, 64);
        filter->message("formant_filter", arguments);
        EXPECT_TRUE(stub::same_bits(stub::run1(*filter, later, 64), recurrence(later, 1)));
    }
}

}  // namespace
