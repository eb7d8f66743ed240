// The antialias mode in the real host: each class's mode measured in Pd as
// a listener would hear it (alias, harmonics, delay, clicks, bad input) and
// the exact default it goes back to, at 44.1 and 48 kHz.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/alias.hpp"
#include "tests/host/harness.hpp"

namespace {

using host::Signal;

struct Shaper {
    const char *what;
    const char *box;  // the object box's text
};

struct Figure {
    Shaper shaper;
    double f0;
    double plain;  // the plain object's alias at 44.1 kHz, to 0.5 dB
    double most;   // the mode's, at most
    // Where the object is linear, for its delay: an offset and a small amplitude.
    double offset, amplitude, gain, delay;
};
const Figure figures[] = {
    {{"saturate 0.5", "kv_saturate~ 0.5"}, 4987, -27.1, -80, 0, 0.25, 1, 3.398},
    {{"hard clip", "kv_saturate~"}, 4987, -25.4, -70, 0, 0.25, 1, 3.398},
    {{"foldover 1", "kv_foldover~ 1"}, 10000, -7.8, -80, 0, 0.0005, 3, 2.898},
    {{"diode 1.5", "kv_diode~ 1.5"}, 4987, -27.2, -65, 0.5, 0.25, 1, 3.398},
    {{"rectify", "kv_rectify~"}, 4987, -26.8, -65, 0.5, 0.25, 1, 3.398},
};

Signal with_offset(Signal s, double offset) {
    for (auto &v : s) v = static_cast<host::Sample>(v + offset);
    return s;
}

using signals::cut;
using signals::largest_step;
using signals::same_bits;

const std::string on = "antialias 1";
const std::string off = "antialias 0";

// The cases of each figure, in this order; `kinds` names them.
enum Kind {
    plain,
    mode,
    mode_low,
    zero,
    on_off,
    minus_zero,
    switched,
    reference_low,
    mode_on_low,
    bad,
    kinds
};

constexpr std::size_t burst_at = 16384, burst = 100;

std::vector<host::Case> cases_at_441() {
    std::vector<host::Case> cases;
    const Signal low = alias::sine(997, 44100, 0.9, 0.5);
    for (const auto &f : figures) {
        const Signal sine = alias::sine(f.f0, 44100);
        Signal broken = low;
        const host::Sample values[] = {std::numeric_limits<host::Sample>::quiet_NaN(),
                                       std::numeric_limits<host::Sample>::infinity(),
                                       -std::numeric_limits<host::Sample>::infinity(),
                                       host::Sample(1e30), host::Sample(-1e30)};
        for (std::size_t t = 0; t < burst; t++) broken[burst_at + t] = values[t % 5];
        const std::string w = f.shaper.what;
        cases.push_back(
            {.name = w + " plain", .object = f.shaper.box, .inputs = {sine}, .outlets = 1});
        cases.push_back({.name = w + " antialias",
                         .object = f.shaper.box,
                         .inputs = {sine},
                         .messages = {{0, 0, on}},
                         .outlets = 1});
        cases.push_back({.name = w + " antialias, low and quiet",
                         .object = f.shaper.box,
                         .inputs = {with_offset(alias::sine(100, 44100, f.amplitude), f.offset)},
                         .messages = {{0, 0, on}},
                         .outlets = 1});
        cases.push_back({.name = w + " antialias 0",
                         .object = f.shaper.box,
                         .inputs = {sine},
                         .messages = {{0, 0, off}},
                         .outlets = 1});
        cases.push_back({.name = w + " antialias 1 then 0",
                         .object = f.shaper.box,
                         .inputs = {sine},
                         .messages = {{0, 0, on}, {0, 0, off}},
                         .outlets = 1});
        cases.push_back({.name = w + " antialias minus 0",
                         .object = f.shaper.box,
                         .inputs = {sine},
                         .messages = {{0, 0, on}, {0, 0, "antialias -0"}},
                         .outlets = 1});
        cases.push_back({.name = w + " switched on and off",
                         .object = f.shaper.box,
                         .inputs = {low},
                         .messages = {{20, 0, on}, {200, 0, off}},
                         .outlets = 1});
        cases.push_back(
            {.name = w + " plain, low", .object = f.shaper.box, .inputs = {low}, .outlets = 1});
        cases.push_back({.name = w + " antialias, low",
                         .object = f.shaper.box,
                         .inputs = {low},
                         .messages = {{0, 0, on}},
                         .outlets = 1});
        cases.push_back({.name = w + " antialias, bad input",
                         .object = f.shaper.box,
                         .inputs = {broken},
                         .messages = {{0, 0, on}},
                         .outlets = 1});
    }
    return cases;
}

const std::vector<host::Case> &cases_441() {
    static const std::vector<host::Case> cases = cases_at_441();
    return cases;
}

const host::Run &run_441() {
    static const host::Run result = host::run(cases_441());
    return result;
}

const Signal &output(std::size_t figure, Kind kind) {
    static const Signal none;
    const auto &outputs = run_441().outputs;
    const std::size_t index = figure * kinds + kind;
    return index < outputs.size() && !outputs[index].empty() ? outputs[index][0] : none;
}

TEST(AntialiasHost, BannerOnceAndNothingElse) {
    host::expect_clean_console(run_441());
}

TEST(AntialiasHost, MeetsTheAliasTable) {
    for (std::size_t i = 0; i < std::size(figures); i++) {
        const Figure &f = figures[i];
        SCOPED_TRACE(f.shaper.what);
        EXPECT_NEAR(alias::alias_db(cut(output(i, plain), 44100), f.f0, 44100), f.plain, 0.5);
        EXPECT_LE(alias::alias_db(cut(output(i, mode), 44100), f.f0, 44100), f.most);
    }
}

TEST(AntialiasHost, KeepsTheHarmonics) {
    for (std::size_t i = 0; i < std::size(figures); i++) {
        SCOPED_TRACE(figures[i].shaper.what);
        const double f0 = figures[i].f0;
        const auto before = alias::harmonics_db(cut(output(i, plain), 44100), f0, 44100, 20000);
        const auto after = alias::harmonics_db(cut(output(i, mode), 44100), f0, 44100, 20000);
        ASSERT_EQ(before.size(), after.size());
        const double strongest = *std::max_element(before.begin(), before.end());
        for (std::size_t k = 0; k < before.size(); k++) {
            if (before[k] >= strongest - 40) {
                EXPECT_NEAR(after[k], before[k], 2) << "harmonic " << k + 1;
            }
        }
    }
}

TEST(AntialiasHost, DelayIsAsStated) {
    for (std::size_t i = 0; i < std::size(figures); i++) {
        const Figure &f = figures[i];
        SCOPED_TRACE(f.shaper.what);
        const Signal in = with_offset(alias::sine(100, 44100, f.amplitude), f.offset);
        const alias::Delay d = alias::delay(in, cut(output(i, mode_low), 44100), 100, 44100);
        EXPECT_NEAR(d.samples, f.delay, 0.002);
        EXPECT_LE(d.samples, 8);
        EXPECT_NEAR(d.gain, f.gain, 1e-3);
    }
}

// "antialias 0", on and off again before DSP starts, off as -0: a fresh
// object's samples bit for bit. Switched on and off while running: from one
// block after the fade back, the same again.
TEST(AntialiasHost, OffIsTheExactDefault) {
    for (std::size_t i = 0; i < std::size(figures); i++) {
        SCOPED_TRACE(figures[i].shaper.what);
        ASSERT_FALSE(output(i, plain).empty());
        for (const Kind k : {zero, on_off, minus_zero})
            EXPECT_TRUE(same_bits(output(i, k), output(i, plain))) << k;
        EXPECT_FALSE(same_bits(output(i, mode), output(i, plain)));
        const std::size_t back = 201 * host::tick;
        const Signal &a = output(i, switched), &b = output(i, reference_low);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_TRUE(
            same_bits(Signal(a.begin() + back, a.end()), Signal(b.begin() + back, b.end())));
        EXPECT_TRUE(same_bits(cut(a, 20 * host::tick), cut(b, 20 * host::tick)));
    }
}

// Switching on and off steps no further than the signal's own steps, the
// plain object's or the mode's (whose band-limited corners ring a little),
// and the fade's own share: a 64th of the two paths' difference, which is
// that of a 3.4-sample delay, some 5 % of the largest step.
TEST(AntialiasHost, SwitchingMakesNoClick) {
    for (std::size_t i = 0; i < std::size(figures); i++) {
        SCOPED_TRACE(figures[i].shaper.what);
        const double own =
            std::max(largest_step(output(i, reference_low)), largest_step(output(i, mode_on_low)));
        EXPECT_LE(largest_step(output(i, switched)), 1.1 * own);
    }
}

TEST(AntialiasHost, BadInputNeverPoisonsTheState) {
    for (std::size_t i = 0; i < std::size(figures); i++) {
        SCOPED_TRACE(figures[i].shaper.what);
        const Signal &out = output(i, bad);
        ASSERT_GT(out.size(), burst_at + burst + 4410);
        for (std::size_t t = burst_at + burst + host::tick; t < out.size(); t++)
            ASSERT_TRUE(std::isfinite(out[t])) << t;
    }
}

// At 48 kHz: below 20 kHz no worse than the table, and a "1 kHz" (997 Hz,
// whose aliases do not land on its own harmonics) and a 10 kHz sine far
// under the plain object.
enum Kind48 { mode48, plain_1k, mode_1k, plain_10k, mode_10k, kinds48 };

const std::vector<host::Case> &cases_48() {
    static const std::vector<host::Case> cases = [] {
        std::vector<host::Case> made;
        for (const auto &f : figures) {
            const std::string w = f.shaper.what;
            made.push_back({.name = w,
                            .object = f.shaper.box,
                            .inputs = {alias::sine(f.f0, 48000)},
                            .messages = {{0, 0, on}},
                            .outlets = 1});
            for (const double hz : {997.0, 10000.0}) {
                const Signal sine = alias::sine(hz, 48000);
                made.push_back(
                    {.name = w + " plain", .object = f.shaper.box, .inputs = {sine}, .outlets = 1});
                made.push_back({.name = w + " antialias",
                                .object = f.shaper.box,
                                .inputs = {sine},
                                .messages = {{0, 0, on}},
                                .outlets = 1});
            }
        }
        return made;
    }();
    return cases;
}

const host::Run &run_48() {
    static const host::Run result = host::run(cases_48(), 48000);
    return result;
}

TEST(AntialiasHost48k, HoldsAt48kHz) {
    host::expect_clean_console(run_48());
    const auto &outputs = run_48().outputs;
    ASSERT_EQ(outputs.size(), cases_48().size());
    auto at = [&](std::size_t figure, Kind48 k) {
        return cut(outputs[figure * kinds48 + k].at(0), 48000);
    };
    for (std::size_t i = 0; i < std::size(figures); i++) {
        const Figure &f = figures[i];
        SCOPED_TRACE(f.shaper.what);
        EXPECT_LE(alias::alias_db(at(i, mode48), f.f0, 48000, 20000), f.most);
        const double before_1k = alias::alias_db(at(i, plain_1k), 997, 48000, 20000);
        const double after_1k = alias::alias_db(at(i, mode_1k), 997, 48000, 20000);
        EXPECT_TRUE(after_1k <= before_1k - 10 || after_1k <= -85)
            << before_1k << " then " << after_1k;
        const double before_10k = alias::alias_db(at(i, plain_10k), 10000, 48000, 20000);
        const double after_10k = alias::alias_db(at(i, mode_10k), 10000, 48000, 20000);
        EXPECT_TRUE(after_10k <= before_10k - 20 || after_10k <= -85)
            << before_10k << " then " << after_10k;
    }
}

}  // namespace
