// kv_freqshift~'s clean mode in the real host: the mirror sideband and the
// wanted level over 20 Hz to 20 kHz at 44.1, 48, 88.2, 96, 176.4 and 192 kHz
// (the host at 44.1 and at 48 kHz, subpatches oversampled twice and four
// times), shifts of +100, +1000 and -1000 Hz; the group delay; recovery
// from a NaN; "clear"; and the default design untouched by the message.

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>

#include "tests/host/harness.hpp"
#include "tests/measure.hpp"
#include "tests/signals.hpp"

namespace {

using host::Signal;
using Outlets = std::vector<Signal>;
constexpr double pi = std::numbers::pi;

// Components spaced so that no wanted or mirror line of one falls on
// another's, for shifts of 100 and 1000 Hz either way, all multiples of
// 10 Hz: a window of a tenth of a second holds whole periods of every line.
const double tones[] = {20, 50, 700, 2000, 5000, 10000, 15000, 19000, 20000};
constexpr double tone_level = 0.1;
constexpr double settle_seconds = 0.6;

Signal multitone(double rate, std::size_t count) {
    Signal s(count);
    for (std::size_t t = 0; t < count; t++) {
        double v = 0;
        for (double hz : tones) v += tone_level * std::cos(2 * pi * hz * t / rate);
        s[t] = static_cast<host::Sample>(v);
    }
    return s;
}

// Each tone's wanted line within 0.1 dB of its level and its mirror at
// least `floor_db` under it, on both outlets, after the splitter settled.
std::function<void(const Outlets &)> clean_lines(double rate, double shift, double floor_db) {
    return [=](const Outlets &out) {
        const std::size_t from = static_cast<std::size_t>(rate * settle_seconds);
        const std::size_t window = static_cast<std::size_t>(rate / 10);
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE(k == 0 ? "left" : "right");
            ASSERT_GE(out[k].size(), from + window);
            const double direction = k == 0 ? -shift : shift;
            for (double hz : tones) {
                SCOPED_TRACE(hz);
                const double wanted = measure::level(out[k], from, window, std::fabs(hz + direction) / rate);
                const double mirror = measure::level(out[k], from, window, std::fabs(hz - direction) / rate);
                EXPECT_NEAR(20 * std::log10(wanted / tone_level), 0, 0.1);
                EXPECT_GE(20 * std::log10(wanted / mirror), floor_db);
            }
        }
    };
}

// The cases at one host rate: top level, and subpatches oversampled twice
// and four times.
std::vector<host::Case> band_cases(double host_rate) {
    std::vector<host::Case> cases;
    struct Level {
        int factor;
        double floor_db;
    };
    for (const Level &level : {Level{1, 90}, {2, 90}, {4, 84}}) {
        const double rate = host_rate * level.factor;
        // The input goes on a little past the window: where it ends, the
        // outputs change, and that edge inside the window would read as
        // a mirror 100 dB down.
        const std::size_t count = static_cast<std::size_t>(rate * (settle_seconds + 0.1)) + 256;
        for (double shift : {100.0, 1000.0, -1000.0}) {
            const std::string shift_text = std::to_string(static_cast<int>(shift));
            host::Case c{.name = "clean at " + std::to_string(static_cast<int>(rate)) + " Hz shift " + shift_text,
                         .object = "kv_freqshift~ " + shift_text,
                         .inputs = {multitone(rate, count)},
                         .messages = {{0, 0, "clean 1"}},
                         .check = clean_lines(rate, shift, level.floor_db),
                         .outlets = 2};
            if (level.factor > 1) c.block = "64 1 " + std::to_string(level.factor);
            cases.push_back(c);
        }
    }
    return cases;
}

// The group delay at 44.1 kHz from the phases of two tones 1 Hz apart at
// shift 0 (the right outlet against the input): at most 12 ms at 50 Hz and
// 1 ms from 1 kHz up.
std::function<void(const Outlets &)> group_delay(const Signal &input, double hz, double most_ms) {
    return [=](const Outlets &out) {
        const std::size_t from = 44100, window = 44100;
        ASSERT_GE(out[1].size(), from + window);
        const auto phase = [&](double f) {
            std::complex<double> sum = 0, ref = 0;
            for (std::size_t t = from; t < from + window; t++) {
                const auto turn = std::polar(1.0, -2 * pi * f * t / 44100);
                sum += static_cast<double>(out[1][t]) * turn;
                ref += static_cast<double>(input[t]) * turn;
            }
            return std::arg(sum / ref);
        };
        const double ms = std::remainder(phase(hz) - phase(hz + 1), 2 * pi) / (2 * pi) * 1000;
        EXPECT_GT(ms, 0) << hz;
        EXPECT_LE(ms, most_ms) << hz;
    };
}

Signal two_tones(double hz) {
    Signal s(2 * 44100 + host::tick);
    for (std::size_t t = 0; t < s.size(); t++)
        s[t] = static_cast<host::Sample>(0.4 * std::cos(2 * pi * hz * t / 44100) +
                                         0.4 * std::cos(2 * pi * (hz + 1) * t / 44100));
    return s;
}

const std::vector<host::Case> &clean_cases_44100() {
    static const std::vector<host::Case> cases = [] {
        std::vector<host::Case> all = band_cases(44100);
        for (auto [hz, most] : {std::pair{50.0, 12.0}, {1000.0, 1.0}, {10000.0, 1.0}}) {
            const Signal input = two_tones(hz);
            all.push_back({.name = "group delay at " + std::to_string(static_cast<int>(hz)) + " Hz",
                           .object = "kv_freqshift~",
                           .inputs = {input},
                           .messages = {{0, 0, "clean 1"}},
                           .check = group_delay(input, hz, most),
                           .outlets = 2});
        }
        // A NaN in the fourth block: finite again two blocks later, the
        // rejection as before once the splitter has settled again.
        Signal with_nan = multitone(44100, 64 * 10 + static_cast<std::size_t>(44100 * (settle_seconds + 0.1)) + 256);
        with_nan[64 * 3 + 5] = std::numeric_limits<host::Sample>::quiet_NaN();
        const auto lines = clean_lines(44100, 1000, 90);
        all.push_back({.name = "a NaN in the input passes",
                       .object = "kv_freqshift~ 1000",
                       .inputs = {with_nan},
                       .messages = {{0, 0, "clean 1"}},
                       .check = [lines](const Outlets &out) {
                           for (int k = 0; k < 2; k++)
                               for (std::size_t t = 64 * 5; t < out[k].size(); t++)
                                   ASSERT_TRUE(std::isfinite(out[k][t])) << k << " " << t;
                           Outlets later;
                           for (const auto &o : out) later.emplace_back(o.begin() + 64 * 10, o.end());
                           lines(later);
                       },
                       .outlets = 2});
        // The default design: never switched, switched on and off before
        // DSP, and "clear" in clean mode, against fresh objects.
        const Signal noise = signals::noise(64 * 12, 11);
        all.push_back({.name = "default fresh", .object = "kv_freqshift~ 441", .inputs = {noise}, .outlets = 2});
        all.push_back({.name = "clean on then off is the default",
                       .object = "kv_freqshift~ 441",
                       .inputs = {noise},
                       .messages = {{0, 0, "clean 1"}, {0, 0, "clean 0"}},
                       .outlets = 2,
                       .same_as = "default fresh"});
        all.push_back({.name = "clean 0 is the default",
                       .object = "kv_freqshift~ 441",
                       .inputs = {noise},
                       .messages = {{0, 0, "clean 0"}},
                       .outlets = 2,
                       .same_as = "default fresh"});
        Signal twice = noise;
        twice.insert(twice.end(), noise.begin(), noise.end());
        all.push_back({.name = "clean fresh", .object = "kv_freqshift~ 441", .inputs = {twice},
                       .messages = {{0, 0, "clean 1"}}, .outlets = 2});
        all.push_back({.name = "clear restarts the clean mode",
                       .object = "kv_freqshift~ 441",
                       .inputs = {twice},
                       .messages = {{0, 0, "clean 1"}, {12, 0, "clear"}},
                       .check = [](const Outlets &out) {
                           for (int k = 0; k < 2; k++)
                               for (std::size_t t = 0; t < 64 * 12; t++)
                                   ASSERT_EQ(out[k][64 * 12 + t], out[k][t]) << k << " " << t;
                       },
                       .outlets = 2});
        return all;
    }();
    return cases;
}

const std::vector<host::Case> &clean_cases_48000() {
    static const std::vector<host::Case> cases = band_cases(48000);
    return cases;
}

}  // namespace

KV_HOST_SUITE(FreqshiftCleanHost, clean_cases_44100)
KV_HOST_SUITE_AT_RATE(FreqshiftCleanHost48k, clean_cases_48000, 48000)
