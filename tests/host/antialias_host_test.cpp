// The antialias mode in the real host: each class's mode measured in Pd as
// a listener would hear it (alias, harmonics, delay, clicks, bad input) and
// the exact default it goes back to, at 44.1 and 48 kHz.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/alias.hpp"
#include "tests/host/harness.hpp"

namespace {

using host::Signal;

constexpr double control_hz = 1234.5;  // kv_chop~'s control: a sine of amplitude 1

// The inlets' signals for a test sine: the sine alone, or with the
// chopper's control beside it.
using Feed = std::function<std::vector<Signal>(const Signal &, double sr)>;

std::vector<Signal> alone(const Signal &x, double) {
    return {x};
}

std::vector<Signal> with_control(const Signal &x, double sr) {
    return {x, alias::sine(control_hz, sr, 1, static_cast<double>(x.size()) / sr)};
}

std::vector<Signal> never_chopped(const Signal &x, double) {
    return {x, Signal(x.size(), -1)};
}

// Where the object is linear: a box that passes a 100 Hz sine of this
// amplitude about this offset at this gain, and the delay it must show there.
struct Linear {
    const char *box;
    Feed feed;
    double offset, amplitude, gain, delay, within;
};

struct Subject {
    const char *what;
    const char *box;
    Feed feed;
    int outlet, outlets;
    double f0;         // the test sine
    double second_hz;  // the control's frequency, or 0
    double plain, most;  // the plain object's alias at 44.1 kHz (to 0.5 dB), the mode's at most
    double fidelity_hz;  // the sine whose harmonics the mode keeps
    Linear linear;
};

const Subject subjects[] = {
    {"saturate 0.5", "kv_saturate~ 0.5", alone, 0, 1, 4987, 0, -27.1, -80, 4987,
     {"kv_saturate~ 0.5", alone, 0, 0.25, 1, 3.398, 0.002}},
    {"hard clip", "kv_saturate~", alone, 0, 1, 4987, 0, -25.4, -70, 4987,
     {"kv_saturate~", alone, 0, 0.25, 1, 3.398, 0.002}},
    {"foldover 1", "kv_foldover~ 1", alone, 0, 1, 10000, 0, -7.8, -80, 10000,
     {"kv_foldover~ 1", alone, 0, 0.0005, 3, 2.898, 0.002}},
    {"diode 1.5", "kv_diode~ 1.5", alone, 0, 1, 4987, 0, -27.2, -65, 4987,
     {"kv_diode~ 1.5", alone, 0.5, 0.25, 1, 3.398, 0.002}},
    {"rectify", "kv_rectify~", alone, 0, 1, 4987, 0, -26.8, -65, 4987,
     {"kv_rectify~", alone, 0.5, 0.25, 1, 3.398, 0.002}},
    {"foldback", "kv_foldback~", alone, 0, 1, 4987, 0, -14.5, -60, 4987,
     {"kv_foldback~", alone, 0, 0.25, 1, 3.398, 0.01}},
    {"round 4", "kv_round~ 4", alone, 0, 1, 4987, 0, -24.0, -55, 4987,
     {"kv_round~ 1048576", alone, 0, 0.25, 1, 4.582, 0.01}},
    {"split left", "kv_split~ 0.5", alone, 0, 2, 4987, 0, -22.0, -58, 4987,
     {"kv_split~ 1e30", alone, 0, 0.25, 1, 3.398, 0.01}},
    {"split right", "kv_split~ 0.5", alone, 1, 2, 4987, 0, -22.0, -58, 4987,
     {"kv_split~ -1e30", alone, 0, 0.25, 1, 3.398, 0.01}},
    {"ustep", "kv_ustep~", alone, 0, 1, 4987, 0, -13.1, -50, 4987,
     {"kv_ustep~ 1 1e30", alone, 0, 0.25, 1, 3.398, 0.01}},
    {"sieve 0 0.5", "kv_sieve~ 0 0.5", alone, 0, 1, 4987, 0, -19.2, -65, 100,
     {"kv_sieve~ 0 5", alone, 0, 0.25, 1, 3.15, 0.01}},
    {"chop", "kv_chop~", with_control, 0, 1, 4987, control_hz, -19.3, -50, 4987,
     {"kv_chop~", never_chopped, 0, 0.25, 1, 4.457, 0.01}},
};

Signal linear_input(const Linear &l) {
    Signal s = alias::sine(100, 44100, l.amplitude);
    for (auto &v : s) v = static_cast<host::Sample>(v + l.offset);
    return s;
}

// The alias and the wanted components' levels: of f0's harmonics, or, with
// a second sine, of every f0 + k * second_hz.
double alias_of(const Signal &out, double f0, double second_hz, double sr, double below = 1e300) {
    return second_hz > 0 ? alias::two_tone_alias_db(out, f0, second_hz, sr, below)
                         : alias::alias_db(out, f0, sr, below);
}

std::vector<double> components_of(const Signal &out, double f0, double second_hz, double sr) {
    return second_hz > 0 ? alias::two_tone_db(out, f0, second_hz, sr, 20000)
                         : alias::harmonics_db(out, f0, sr, 20000);
}

using signals::cut;
using signals::largest_step;
using signals::same_bits;

const std::string on = "antialias 1";
const std::string off = "antialias 0";

// The cases of each subject, in this order.
enum Kind {
    plain,
    mode,
    fidelity_plain,
    fidelity_mode,
    linear,
    zero,
    on_off,
    minus_zero,
    switched,
    reference_low,
    mode_low,
    bad,
    kinds
};

constexpr std::size_t burst_at = 16384, burst = 100;

host::Case make(const Subject &s, const std::string &name, const char *box,
                const std::vector<Signal> &in, std::vector<host::Message> messages = {}) {
    return {.name = std::string(s.what) + " " + name,
            .object = box,
            .inputs = in,
            .messages = std::move(messages),
            .outlets = s.outlets};
}

const std::vector<host::Case> &cases_441() {
    static const std::vector<host::Case> cases = [] {
        std::vector<host::Case> made;
        const Signal low = alias::sine(997, 44100, 0.9, 0.5);
        for (const auto &s : subjects) {
            const auto feed = [&](const Signal &x) { return s.feed(x, 44100); };
            const Signal sine = alias::sine(s.f0, 44100);
            const Signal fidelity = alias::sine(s.fidelity_hz, 44100);
            Signal broken = low;
            const host::Sample values[] = {std::numeric_limits<host::Sample>::quiet_NaN(),
                                           std::numeric_limits<host::Sample>::infinity(),
                                           -std::numeric_limits<host::Sample>::infinity(),
                                           host::Sample(1e30), host::Sample(-1e30)};
            for (std::size_t t = 0; t < burst; t++) broken[burst_at + t] = values[t % 5];
            made.push_back(make(s, "plain", s.box, feed(sine)));
            made.push_back(make(s, "antialias", s.box, feed(sine), {{0, 0, on}}));
            made.push_back(make(s, "plain, harmonics", s.box, feed(fidelity)));
            made.push_back(make(s, "antialias, harmonics", s.box, feed(fidelity), {{0, 0, on}}));
            made.push_back(make(s, "antialias, where linear", s.linear.box,
                                s.linear.feed(linear_input(s.linear), 44100), {{0, 0, on}}));
            made.push_back(make(s, "antialias 0", s.box, feed(sine), {{0, 0, off}}));
            made.push_back(
                make(s, "antialias 1 then 0", s.box, feed(sine), {{0, 0, on}, {0, 0, off}}));
            made.push_back(make(s, "antialias minus 0", s.box, feed(sine),
                                {{0, 0, on}, {0, 0, "antialias -0"}}));
            made.push_back(
                make(s, "switched on and off", s.box, feed(low), {{20, 0, on}, {200, 0, off}}));
            made.push_back(make(s, "plain, low", s.box, feed(low)));
            made.push_back(make(s, "antialias, low", s.box, feed(low), {{0, 0, on}}));
            made.push_back(make(s, "antialias, bad input", s.box, feed(broken), {{0, 0, on}}));
        }
        return made;
    }();
    return cases;
}

const host::Run &run_441() {
    static const host::Run result = host::run(cases_441());
    return result;
}

const Signal &output(std::size_t subject, Kind kind) {
    static const Signal none;
    const auto &outputs = run_441().outputs;
    const std::size_t index = subject * kinds + kind;
    const auto outlet = static_cast<std::size_t>(subjects[subject].outlet);
    return index < outputs.size() && outputs[index].size() > outlet ? outputs[index][outlet] : none;
}

TEST(AntialiasHost, BannerOnceAndNothingElse) {
    host::expect_clean_console(run_441());
}

TEST(AntialiasHost, MeetsTheAliasTable) {
    for (std::size_t i = 0; i < std::size(subjects); i++) {
        const Subject &s = subjects[i];
        SCOPED_TRACE(s.what);
        EXPECT_NEAR(alias_of(cut(output(i, plain), 44100), s.f0, s.second_hz, 44100), s.plain, 0.5);
        EXPECT_LE(alias_of(cut(output(i, mode), 44100), s.f0, s.second_hz, 44100), s.most);
    }
}

TEST(AntialiasHost, KeepsTheHarmonics) {
    for (std::size_t i = 0; i < std::size(subjects); i++) {
        const Subject &s = subjects[i];
        SCOPED_TRACE(s.what);
        const auto before =
            components_of(cut(output(i, fidelity_plain), 44100), s.fidelity_hz, s.second_hz, 44100);
        const auto after =
            components_of(cut(output(i, fidelity_mode), 44100), s.fidelity_hz, s.second_hz, 44100);
        ASSERT_EQ(before.size(), after.size());
        const double strongest = *std::max_element(before.begin(), before.end());
        for (std::size_t k = 0; k < before.size(); k++) {
            if (before[k] >= strongest - 40) {
                // The staircase's third harmonic: see its perform-level tests.
                const double within = std::string(s.box) == "kv_round~ 4" && k == 2 ? 2.05 : 2;
                EXPECT_NEAR(after[k], before[k], within) << "component " << k;
            }
        }
    }
}

TEST(AntialiasHost, DelayIsAsStated) {
    for (std::size_t i = 0; i < std::size(subjects); i++) {
        const Subject &s = subjects[i];
        SCOPED_TRACE(s.what);
        const alias::Delay d =
            alias::delay(linear_input(s.linear), cut(output(i, linear), 44100), 100, 44100);
        EXPECT_NEAR(d.samples, s.linear.delay, s.linear.within);
        EXPECT_LE(d.samples, 8);
        EXPECT_NEAR(d.gain, s.linear.gain, 1e-3);
    }
}

// "antialias 0", on and off again before DSP starts, off as -0: a fresh
// object's samples bit for bit. Switched on and off while running: from one block
// after the fade back, the same again (the sieve's plain path runs beside
// its mode, so it holds what a fresh object holds).
TEST(AntialiasHost, OffIsTheExactDefault) {
    for (std::size_t i = 0; i < std::size(subjects); i++) {
        SCOPED_TRACE(subjects[i].what);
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
// plain object's or the mode's, with the fade's own share (a 64th of the
// two paths' difference).
TEST(AntialiasHost, SwitchingMakesNoClick) {
    for (std::size_t i = 0; i < std::size(subjects); i++) {
        SCOPED_TRACE(subjects[i].what);
        const double own =
            std::max(largest_step(output(i, reference_low)), largest_step(output(i, mode_low)));
        EXPECT_LE(largest_step(output(i, switched)), 1.1 * own);
    }
}

TEST(AntialiasHost, BadInputNeverPoisonsTheState) {
    for (std::size_t i = 0; i < std::size(subjects); i++) {
        SCOPED_TRACE(subjects[i].what);
        const Signal &out = output(i, bad);
        const Signal &clean = output(i, mode_low);
        ASSERT_GT(out.size(), burst_at + burst + 4410);
        double worst = 0;
        for (std::size_t t = burst_at + burst + host::tick; t < out.size(); t++) {
            ASSERT_TRUE(std::isfinite(out[t])) << t;
            if (t >= burst_at + 8192)
                worst = std::max(worst, std::fabs(double(out[t]) - double(clean[t])));
        }
        EXPECT_LE(worst, 1e-5) << "soon what a clean run gives";
    }
}

// At 48 kHz: below 20 kHz no worse than the table, and a 997 Hz and a
// 10 kHz sine far under the plain object.
enum Kind48 { mode48, plain_1k, mode_1k, plain_10k, mode_10k, kinds48 };

const std::vector<host::Case> &cases_48() {
    static const std::vector<host::Case> cases = [] {
        std::vector<host::Case> made;
        for (const auto &s : subjects) {
            made.push_back(
                make(s, "antialias", s.box, s.feed(alias::sine(s.f0, 48000), 48000), {{0, 0, on}}));
            for (const double hz : {997.0, 10000.0}) {
                const auto in = s.feed(alias::sine(hz, 48000), 48000);
                made.push_back(make(s, "plain", s.box, in));
                made.push_back(make(s, "antialias", s.box, in, {{0, 0, on}}));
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
    for (std::size_t i = 0; i < std::size(subjects); i++) {
        const Subject &s = subjects[i];
        SCOPED_TRACE(s.what);
        auto at = [&](Kind48 k) {
            return cut(outputs[i * kinds48 + k].at(static_cast<std::size_t>(s.outlet)), 48000);
        };
        EXPECT_LE(alias_of(at(mode48), s.f0, s.second_hz, 48000, 20000), s.most);
        const double before_1k = alias_of(at(plain_1k), 997, s.second_hz, 48000, 20000);
        const double after_1k = alias_of(at(mode_1k), 997, s.second_hz, 48000, 20000);
        EXPECT_TRUE(after_1k <= before_1k - 10 || after_1k <= -85)
            << before_1k << " then " << after_1k;
        const double before_10k = alias_of(at(plain_10k), 10000, s.second_hz, 48000, 20000);
        const double after_10k = alias_of(at(mode_10k), 10000, s.second_hz, 48000, 20000);
        EXPECT_TRUE(after_10k <= before_10k - 20 || after_10k <= -85)
            << before_10k << " then " << after_10k;
    }
}

}  // namespace
