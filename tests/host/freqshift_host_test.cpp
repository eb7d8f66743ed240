// kv_freqshift~ in the real host: the impulse response, and the shift in Hz
// at top level, inside a larger block and inside an oversampled one.

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "tests/host/harness.hpp"
#include "tests/measure.hpp"
#include "tests/signals.hpp"

namespace {

using host::Signal;
using Outlets = std::vector<Signal>;

constexpr double sr = host::sample_rate;
constexpr std::size_t filled = 256;  // the taps and the delay have seen the input by then

Signal impulse(std::size_t count) {
    Signal signal(count, 0.0f);
    signal[0] = 1;
    return signal;
}

// A fresh object at shift 0 given a single 1: the figures to their digits,
// opposite outlets where the delayed branch is silent, and exact zeros at the
// odd samples and past the last tap.
void impulse_figures(const Outlets &out) {
    ASSERT_GE(out[0].size(), 320u);
    ASSERT_GE(out[1].size(), 320u);
    EXPECT_TRUE(measure::to_digits(out[0][0], "-0.0000397"));
    EXPECT_TRUE(measure::to_digits(out[0][98], "-0.0490"));
    EXPECT_TRUE(measure::to_digits(out[0][100], "0.547"));
    EXPECT_TRUE(measure::to_digits(out[1][100], "0.449"));
    EXPECT_TRUE(measure::to_digits(out[0][102], "0.0163"));
    for (std::size_t t : {0, 98, 102}) EXPECT_EQ(out[1][t], -out[0][t]) << t;
    for (std::size_t t = 0; t < 320; t++)
        if (t % 2 == 1 || t > 198) {
            EXPECT_EQ(std::bit_cast<host::SampleBits>(out[0][t]), 0u) << t;
            EXPECT_EQ(std::bit_cast<host::SampleBits>(out[1][t]), 0u) << t;
        }
}

// A cosine of `input_hz` shifted by `shift_hz`, both relative to the rate
// `rate` of the signal the object runs in, measured from sample `from` over
// `window` samples: the main sideband at `main` on its outlet (down on the
// left, up on the right), the other one at `other`, and nothing at the input
// frequency, at twice the shift (where a stale rate would put the
// sidebands) or at `absent_hz`.
std::function<void(const Outlets &)> sidebands(double rate, double input_hz, double shift_hz,
                                               std::size_t from, std::size_t window,
                                               const char *main, const char *other,
                                               std::vector<double> absent_hz = {}) {
    return [=](const Outlets &out) {
        const double down = (input_hz - shift_hz) / rate, up = (input_hz + shift_hz) / rate;
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE(k == 0 ? "left" : "right");
            ASSERT_GE(out[k].size(), from + window);
            const double wanted = k == 0 ? down : up, unwanted = k == 0 ? up : down;
            EXPECT_TRUE(measure::to_digits(measure::level(out[k], from, window, wanted), main));
            EXPECT_TRUE(measure::to_digits(measure::level(out[k], from, window, unwanted), other));
            std::vector<double> strays{input_hz, input_hz - 2 * shift_hz, input_hz + 2 * shift_hz};
            strays.insert(strays.end(), absent_hz.begin(), absent_hz.end());
            for (double stray : strays)
                EXPECT_LT(measure::level(out[k], from, window, stray / rate), 1e-3) << stray;
        }
    };
}

// A constant input turns the object into its own oscillator (0 Hz shifted),
// so the half periods of the output show the frequency sample by sample:
// while the glide rises to `target_hz` they are never shorter than at it, and
// after the glide's block the oscillator runs at the target at half level.
std::function<void(const Outlets &)> glide_to(double target_hz, std::size_t glide_block,
                                              std::size_t window) {
    return [=](const Outlets &out) {
        const Signal &left = out[0];
        ASSERT_GE(left.size(), glide_block + window);
        const double shortest = std::floor(sr / (2 * target_hz)) - 1;
        std::size_t last_crossing = 0;
        for (std::size_t t = filled + 1; t < glide_block + window; t++)
            if ((left[t - 1] < 0) != (left[t] < 0)) {
                if (last_crossing > 0) {
                    EXPECT_GE(static_cast<double>(t - last_crossing), shortest)
                        << "at sample " << t;
                }
                last_crossing = t;
            }
        for (int k = 0; k < 2; k++)
            EXPECT_TRUE(measure::to_digits(
                measure::level(out[k], glide_block, window, target_hz / sr), "0.50"));
    };
}

Signal cosine(double rate, double hz, std::size_t count) {
    return signals::cosine(count, hz / rate);
}

const std::vector<host::Case> &freqshift_cases() {
    static const std::vector<host::Case> cases = {
        {.name = "impulse response at shift 0",
         .object = "kv_freqshift~",
         .inputs = {impulse(320)},
         .check = impulse_figures,
         .outlets = 2},
        {.name = "1000 Hz shifted by 100 at top level",
         .object = "kv_freqshift~ 100",
         .inputs = {cosine(sr, 1000, filled + 4410)},
         .check = sidebands(sr, 1000, 100, filled, 4410, "0.64", "0.15"),
         .outlets = 2},
        {.name = "shift sent to the right inlet",
         .object = "kv_freqshift~",
         .inputs = {cosine(sr, 1000, filled + 4410)},
         .messages = {{0, 1, "100"}},
         .check = sidebands(sr, 1000, 100, filled, 4410, "0.64", "0.15"),
         .outlets = 2},
        // Shifted down past 0 Hz, the lower sideband folds over to 8000 Hz;
        // unclamped, the sidebands would lie at 10000 and 14000 Hz.
        {.name = "shift above 10000 Hz runs at 10000",
         .object = "kv_freqshift~ 12000",
         .inputs = {cosine(sr, 2000, filled + 4410)},
         .check = sidebands(sr, 2000, 10000, filled, 4410, "0.64", "0.17", {-10000, 14000}),
         .outlets = 2},
        {.name = "1000 Hz shifted by 100 in a block of 1024",
         .object = "kv_freqshift~ 100",
         .inputs = {cosine(sr, 1000, 1024 + 4410)},
         .check = sidebands(sr, 1000, 100, 1024, 4410, "0.64", "0.15"),
         .outlets = 2,
         .block = "1024",
         .blocks = 8 * 16},
        {.name = "the glide in a block of 1024 stops at the target",
         .object = "kv_freqshift~ 1000",
         .inputs = {Signal(1024 + 4410, 1.0f)},
         .check = glide_to(1000, 1024, 4410),
         .outlets = 2,
         .block = "1024",
         .blocks = 8 * 16},
        {.name = "1000 Hz shifted by 100 in a block oversampled twice",
         .object = "kv_freqshift~ 100",
         .inputs = {cosine(2 * sr, 1000, filled + 4410)},
         .check = sidebands(2 * sr, 1000, 100, filled, 4410, "0.64", "0.15"),
         .outlets = 2,
         .block = "64 1 2"},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(FreqshiftHost, freqshift_cases)
