// The antialias mode at perform level: the shared machinery, and what a
// listener hears of each class that has the mode (alias, harmonics, delay,
// clicks), against the figures it must reach. The exact default is held by
// each class's own bit-exact tests, and here by comparison with a fresh
// object.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/antialias.hpp"
#include "core/halfband.hpp"
#include "core/halfband_stages.hpp"
#include "tests/alias.hpp"
#include "tests/perform/checks.hpp"

namespace {

using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

// An object of a class with the mode, as a test makes it: the class, its
// creation arguments, and floats for its inlets 1, 2, ... afterwards.
struct Shaper {
    const char *what;
    const char *name;
    std::vector<t_float> args;
};

// Makes the object, sends it "antialias `on`" where on is not empty, and runs `in`
// through it in blocks of n (padded to whole blocks, cut back after).
Signal shaped(const Shaper &s, std::vector<t_float> on, const Signal &in, t_float sr = 44100,
              int n = 64, const stub::Layout &layout = stub::Layout::separate()) {
    stub::Object object(s.name, s.args);
    for (t_float f : on) object.message("antialias", {stub::float_atom(f)});
    Signal out =
        stub::run(object, {stub::padded(in, static_cast<std::size_t>(n))}, n, layout, sr).at(0);
    out.resize(in.size());
    return out;
}

// A sine as alias::sine makes it, with zeros up to whole blocks of 64.
Signal tone(double hz, double sr, double amplitude, double seconds) {
    return stub::padded(alias::sine(hz, sr, amplitude, seconds), 64);
}

Signal plain(const Shaper &s, const Signal &in, t_float sr = 44100) {
    return shaped(s, {}, in, sr);
}
Signal with_mode(const Shaper &s, const Signal &in, t_float sr = 44100) {
    return shaped(s, {1}, in, sr);
}

// The perform routines an object's last DSP build added (word 1 of each
// call: the class's routine behind the library's entry).
std::vector<t_int> routines(const stub::Object &object) {
    std::vector<t_int> found;
    for (const auto &words : object.chain()) found.push_back(words.at(1));
    return found;
}

using signals::largest_step;

// ---- The shared machinery

// The oversampler's two stages are the elliptic half-bands that the closed
// form makes for their transition bands (each stage's pass band ends 1/63
// and 55/1008 of its rate below a quarter of it): the tables hold the
// designer's values to within the rounding of the theta series.
TEST(AntialiasCore, StagesAreTheClosedFormHalfBands) {
    constexpr std::size_t first_count = std::size(kv::aa::first_stage);
    constexpr std::size_t second_count = std::size(kv::aa::second_stage);
    double first[first_count], second[second_count];
    kv::halfband_coefficients(1.0 / 63, static_cast<int>(first_count), first);
    kv::halfband_coefficients(55.0 / 1008, static_cast<int>(second_count), second);
    for (std::size_t i = 0; i < first_count; i++)
        EXPECT_NEAR(first[i], kv::aa::first_stage[i], 4e-15) << "first stage, " << i;
    for (std::size_t i = 0; i < second_count; i++)
        EXPECT_NEAR(second[i], kv::aa::second_stage[i], 4e-15) << "second stage, " << i;
}


// The half-band stages, through the oversampler with nothing between up and
// down: the passband flat, the images of interpolation gone, the delay as
// designed. A coefficient in the wrong chain, or the chains' order swapped,
// leaves the image or moves the delay.
TEST(AntialiasCore, OversamplerPassesTheBandAndRemovesTheImage) {
    for (const double hz : {1000.0, 10000.0, 19000.0}) {  // 19 kHz: the image at 25.1 kHz
        SCOPED_TRACE(hz);
        kv::aa::Oversampler<2> filters{};
        const Signal in = alias::sine(hz, 44100, 0.5);
        Signal out(in.size()), high(2 * in.size());
        auto identity = [](double x) { return x; };
        for (std::size_t t = 0; t < in.size(); t++)
            out[t] = static_cast<t_sample>(filters.run(in[t], identity));
        const alias::Delay d = alias::delay(in, out, hz, 44100);
        EXPECT_NEAR(d.gain, 1.0, 1e-6);
        // Interpolation alone: the sine at twice the rate, and its image at
        // 44.1 kHz - hz nearly 93 dB down.
        kv::aa::HalfBand<kv::aa::first_stage> up{};
        for (std::size_t t = 0; t < in.size(); t++) {
            double a, b;
            up.up(in[t], a, b);
            high[2 * t] = static_cast<t_sample>(a);
            high[2 * t + 1] = static_cast<t_sample>(b);
        }
        const double start = 8820, count = 2 * 44100 - 8820;
        const double wanted = std::abs(alias::phasor(high, start, count, hz, 88200));
        const double image = std::abs(alias::phasor(high, start, count, 44100 - hz, 88200));
        EXPECT_NEAR(wanted, 0.5, 1e-5);
        EXPECT_LT(20 * std::log10(image / wanted), -92.0);
    }
    kv::aa::Oversampler<2> filters{};
    const Signal in = alias::sine(100, 44100, 0.5);
    Signal out(in.size());
    auto identity = [](double x) { return x; };
    for (std::size_t t = 0; t < in.size(); t++)
        out[t] = static_cast<t_sample>(filters.run(in[t], identity));
    // Up and down each delay 3.3982 samples of the doubled rate; the output
    // is taken at the later of each pair: (2 * 3.3982 - 1) / 2.
    EXPECT_NEAR(alias::delay(in, out, 100, 44100).samples, 2.8982, 0.001);
}

// A residual whose antiderivatives are known: r(x) = x^2, whose means over
// the last inputs are exact polynomials. Just below and just above the
// threshold of each division (the fallback taken or not), the result is the
// exact mean to within a hair: the two ways meet.
struct Square {
    [[maybe_unused]] static constexpr int order = 2;  // the order the curve is written for
    double limit = 1e9;
    double residual(double x) const { return x * x; }
    double first(double x) const { return x * x * x / 3; }
    double second(double x) const { return x * x * x * x / 12; }
};

TEST(AntialiasCore, DividedDifferencesMeetTheFallbackAtTheThreshold) {
    const Square curve;
    const double at = kv::aa::too_close;
    for (const double base : {0.3, -0.7, 2.5}) {
        const double scale = std::max(1.0, std::fabs(base) + 0.1);
        for (const double factor : {1 - 1e-6, 1 + 1e-6, 0.5, 3.0, 200.0}) {
            const double step = at * scale * factor;
            SCOPED_TRACE(testing::Message() << base << " step " << step);
            // First order: the mean of x^2 between two inputs.
            kv::aa::History h1{};
            h1.x1 = base;
            kv::aa::Adaa<1>::follow(h1, curve);
            const double x0 = base + step;
            const double mean1 = (x0 * x0 + x0 * base + base * base) / 3;
            const double y1 = 0.5 * (x0 + base) + mean1;
            EXPECT_NEAR(kv::aa::Adaa<1>::step(h1, curve, x0), y1, 1e-12 * (1 + y1));
            // Second order, three ways: steps onward (x0 - x2 = 2 step), out
            // and back (x0 = x2 + step / 1000: the second fallback), and a
            // small step after a large one.
            const double paths[][3] = {{base - step, base, base + step},
                                       {base, base + step, base + step / 1000},
                                       {base - 0.25, base, base + step}};
            for (const auto &p : paths) {
                kv::aa::History h{};
                h.x2 = p[0];
                h.x1 = p[1];
                kv::aa::Adaa<2>::follow(h, curve);
                const double a = p[0], b = p[1], c = p[2];
                const double mean2 = (a * a + b * b + c * c + a * b + a * c + b * c) / 6;
                EXPECT_NEAR(kv::aa::Adaa<2>::step(h, curve, c), b + mean2, 2e-9 * (1 + mean2));
            }
        }
    }
}

// A remembered value that is not finite is reported; one that small is
// made 0, on every processor whatever its floating-point mode.
TEST(AntialiasCore, SettlingFlushesTinyValuesAndFindsNonFiniteOnes) {
    struct Case {
        double value, settled;
        bool finite;
    };
    const Case cases[] = {{1e-31, 0, true},
                          {-1e-31, 0, true},
                          {1e-29, 1e-29, true},
                          {0.5, 0.5, true},
                          {1e300, 1e300, true}};
    for (const auto &c : cases) {
        double v = c.value;
        EXPECT_EQ(kv::aa::settle(v), c.finite);
        EXPECT_EQ(v, c.settled);
    }
    for (const double bad :
         {static_cast<double>(nan), static_cast<double>(inf), -static_cast<double>(inf)}) {
        double v = bad;
        EXPECT_FALSE(kv::aa::settle(v));
    }
}

// "clear" on a class with the mode: every channel's filters and
// antiderivative memory back to a fresh object's, which way the output is
// crossfaded staying as it is.
TEST(AntialiasCore, ClearResetsTheStateOfEveryChannel) {
    kv::aa::Mode<2> mode{};
    ASSERT_TRUE(mode.channels.use(3));
    const kv::aa::Kink curve = kv::aa::Kink::of_slopes(1, -1);
    const Signal in = tone(4987, 44100, 2, 0.01);
    Signal out(in.size());
    for (int c = 0; c < 3; c++) {
        kv::aa::Channel<2> &channel = *mode.channels.channel(c);
        channel.mix = 1;
        kv::aa::shape_block(channel, curve, in.data(), out.data(), static_cast<int>(in.size()));
        EXPECT_NE(channel.history.x1, 0.0);
    }
    mode.clear();
    for (int c = 0; c < 3; c++) {
        const kv::aa::Channel<2> &channel = *mode.channels.channel(c);
        const kv::aa::Channel<2> fresh{};
        EXPECT_EQ(std::memcmp(&channel.filters, &fresh.filters, sizeof fresh.filters), 0) << c;
        EXPECT_EQ(std::memcmp(&channel.history, &fresh.history, sizeof fresh.history), 0) << c;
        EXPECT_EQ(channel.mix, 1.0);
    }
    mode.release();
}

// ---- The classes

struct Figure {
    Shaper shaper;
    double f0;
    double plain;  // the plain object's alias at 44.1 kHz, to 0.5 dB: the measurement's own check
    double most;   // the mode's, at most
};
const Figure figures[] = {
    {{"saturate 0.5", "kv_saturate~", {0.5f}}, 4987, -27.1, -80},
    {{"hard clip", "kv_saturate~", {}}, 4987, -25.4, -70},
    {{"foldover 1", "kv_foldover~", {1.0f}}, 10000, -7.8, -80},
    {{"diode 1.5", "kv_diode~", {1.5f}}, 4987, -27.2, -65},
    {{"rectify", "kv_rectify~", {}}, 4987, -26.8, -65},
};

TEST(Antialias, MeetsTheAliasTable) {
    for (const auto &f : figures) {
        SCOPED_TRACE(f.shaper.what);
        const Signal in = alias::sine(f.f0, 44100);
        EXPECT_NEAR(alias::alias_db(plain(f.shaper, in), f.f0, 44100), f.plain, 0.5);
        EXPECT_LE(alias::alias_db(with_mode(f.shaper, in), f.f0, 44100), f.most);
    }
}

// At 48 kHz: below 20 kHz no worse than the table; a 1 kHz sine at least
// 10 dB under the plain object, a 10 kHz one at least 20 dB under it or
// under -85 dB. The "1 kHz" sine is 997 Hz: 1000 Hz divides 48 kHz, so
// every alias of it lands on one of its own harmonics, where no measurement
// can tell it (the Hann window's own skirt, about -90 dB, is all it finds).
// Where the plain object makes no alias either (a cubic's third harmonic of
// 1 kHz), the mode is at that floor too.
TEST(Antialias, HoldsAt48kHz) {
    for (const auto &f : figures) {
        SCOPED_TRACE(f.shaper.what);
        const Signal in = alias::sine(f.f0, 48000);
        EXPECT_LE(alias::alias_db(with_mode(f.shaper, in, 48000), f.f0, 48000, 20000), f.most);
        for (const double hz : {997.0, 10000.0}) {
            SCOPED_TRACE(hz);
            const Signal sine = alias::sine(hz, 48000);
            const double before = alias::alias_db(plain(f.shaper, sine, 48000), hz, 48000, 20000);
            const double after =
                alias::alias_db(with_mode(f.shaper, sine, 48000), hz, 48000, 20000);
            if (hz < 1000)
                EXPECT_TRUE(after <= before - 10 || after <= -85) << before << " then " << after;
            else
                EXPECT_TRUE(after <= before - 20 || after <= -85) << before << " then " << after;
        }
    }
}

// Every harmonic below 20 kHz within 40 dB of the strongest stays within
// 2 dB of the plain object's.
TEST(Antialias, KeepsTheHarmonics) {
    for (const auto &f : figures)
        for (const double hz : {f.f0, 1000.0}) {
            SCOPED_TRACE(testing::Message() << f.shaper.what << " at " << hz << " Hz");
            const Signal in = alias::sine(hz, 44100);
            const auto before = alias::harmonics_db(plain(f.shaper, in), hz, 44100, 20000);
            const auto after = alias::harmonics_db(with_mode(f.shaper, in), hz, 44100, 20000);
            const double strongest = *std::max_element(before.begin(), before.end());
            for (std::size_t k = 0; k < before.size(); k++) {
                if (before[k] >= strongest - 40) {
                    EXPECT_NEAR(after[k], before[k], 2) << "harmonic " << k + 1;
                }
            }
        }
}

// Where the curve is linear for a quiet sine, it passes unchanged in level.
TEST(Antialias, AQuietSinePassesWhereTheCurveIsLinear) {
    const Shaper linear[] = {{"saturate 0.5", "kv_saturate~", {0.5f}},
                             {"hard clip", "kv_saturate~", {}},
                             {"diode 0 (dry)", "kv_diode~", {}},
                             {"diode -1 (dry)", "kv_diode~", {-1.0f}}};
    for (const auto &s : linear) {
        SCOPED_TRACE(s.what);
        const Signal in = alias::sine(10000, 44100, 0.25);
        EXPECT_NEAR(20 * std::log10(alias::delay(in, with_mode(s, in), 10000, 44100).gain), 0.0,
                    1.0);
    }
}

// The delay at low frequencies: the same at every sample rate, at most 8
// samples, as each help patch states it. Each object is driven where its
// curve is linear (an offset keeps the rectifiers on one line).
TEST(Antialias, DelayIsFixed) {
    struct Case {
        Shaper shaper;
        double offset, amplitude, gain, samples;
    };
    const Case cases[] = {
        {{"saturate 0.5", "kv_saturate~", {0.5f}}, 0, 0.25, 1, 3.398},
        {{"hard clip", "kv_saturate~", {}}, 0, 0.25, 1, 3.398},
        {{"diode 1.5", "kv_diode~", {1.5f}}, 0.5, 0.25, 1, 3.398},
        {{"rectify", "kv_rectify~", {}}, 0.5, 0.25, 1, 3.398},
        {{"foldover", "kv_foldover~", {}}, 0, 0.001, 1.5, 2.898},
    };
    for (const auto &c : cases)
        for (const t_float sr : {44100.0f, 48000.0f, 96000.0f}) {
            SCOPED_TRACE(testing::Message() << c.shaper.what << " at " << sr);
            Signal in = alias::sine(100, sr, c.amplitude);
            for (auto &s : in) s = static_cast<t_sample>(s + c.offset);
            const alias::Delay d = alias::delay(in, with_mode(c.shaper, in, sr), 100, sr);
            EXPECT_NEAR(d.samples, c.samples, 0.002);
            EXPECT_NEAR(d.gain, c.gain, 1e-3);
        }
}

// Off is the exact default: "antialias 0", NaN, or on and off again before
// a block runs give a fresh object's samples bit for bit, through the same
// perform routine. Any other number switches the mode on.
TEST(Antialias, OffIsTheExactDefault) {
    const Signal in = alias::sine(4987, 44100);
    for (const auto &f : figures) {
        SCOPED_TRACE(f.shaper.what);
        const Signal fresh = plain(f.shaper, in);
        for (const auto &messages :
             std::vector<std::vector<t_float>>{{0}, {nan}, {1, 0}, {-3, nan}, {1, -0.0f}}) {
            SCOPED_TRACE(testing::Message()
                         << messages.size() << " messages, last " << messages.back());
            EXPECT_TRUE(stub::same_bits(shaped(f.shaper, messages, in), fresh));
            stub::Object object(f.shaper.name, f.shaper.args);
            stub::Object reference(f.shaper.name, f.shaper.args);
            for (t_float m : messages) object.message("antialias", {stub::float_atom(m)});
            t_sample a[64], b[64];
            object.dsp({a, b}, 64);
            reference.dsp({a, b}, 64);
            EXPECT_EQ(routines(object), routines(reference));
        }
        for (const t_float on : std::vector<t_float>{1.0f, -3.0f, 1e-30f, 0.5f}) {
            SCOPED_TRACE(on);
            EXPECT_FALSE(stub::same_bits(shaped(f.shaper, {on}, in), fresh));
        }
    }
}

// On, then off after a while: the output crossfades back over one block,
// and from the next block on it is the exact default bit for bit; the chain
// is rebuilt around the exact routine. Switching on asks for a rebuild too.
TEST(Antialias, SwitchingOffEndsOnTheExactPath) {
    const Signal in = tone(4987, 44100, 2, 0.1);
    for (const auto &f : figures)
        for (const int n : {1, 64}) {
            SCOPED_TRACE(testing::Message() << f.shaper.what << " in blocks of " << n);
            const Signal fresh = plain(f.shaper, in);
            stub::Object object(f.shaper.name, f.shaper.args);
            stub::Object reference(f.shaper.name, f.shaper.args);
            t_sample a[64], b[64];
            reference.dsp({a, b}, n);
            const std::size_t on_at = 640, off_at = 1920;
            const unsigned updates = stub::rebuilds_asked();
            Signal out =
                stub::run(object, {in}, n, stub::Layout::separate(), 44100, [&](std::size_t block) {
                    const std::size_t t = block * static_cast<std::size_t>(n);
                    if (t == on_at) object.message("antialias", {stub::float_atom(1)});
                    if (t == off_at) object.message("antialias", {stub::float_atom(0)});
                })[0];
            EXPECT_EQ(stub::rebuilds_asked(), updates + 2)
                << "one rebuild to switch on, one after the fade back";
            EXPECT_EQ(routines(object), routines(reference));
            const std::size_t faded = off_at + kv::aa::shortest_fade;
            EXPECT_TRUE(stub::same_bits(Signal(out.begin(), out.begin() + on_at),
                                        Signal(fresh.begin(), fresh.begin() + on_at)));
            EXPECT_TRUE(stub::same_bits(Signal(out.begin() + faded, out.end()),
                                        Signal(fresh.begin() + faded, fresh.end())));
            EXPECT_FALSE(
                stub::same_bits(Signal(out.begin() + on_at + 64, out.begin() + off_at),
                                Signal(fresh.begin() + on_at + 64, fresh.begin() + off_at)));
        }
}

// No clicks: switching the mode on and off, and changing a parameter while
// it is on, make no step larger than the signal's own (the plain object's
// has its own step where the parameter changes).
TEST(Antialias, SwitchesAndParameterChangesMakeNoClick) {
    struct Case {
        Shaper shaper;
        int inlet;
        t_float from, to;
    };
    const Case cases[] = {
        {{"saturate", "kv_saturate~", {}}, 1, 0.5f, 0.2f},
        {{"diode", "kv_diode~", {}}, 1, 0.5f, 2.5f},
        {{"foldover", "kv_foldover~", {}}, 1, 0.0f, 1.0f},
        {{"rectify", "kv_rectify~", {}}, 0, 0, 0},
    };
    const Signal in = tone(997, 44100, 0.9, 0.2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shaper.what);
        auto run = [&](bool mode, bool switching) {
            stub::Object object(c.shaper.name, c.shaper.args);
            if (c.inlet) object.send(c.inlet, c.from);
            if (mode && !switching) object.message("antialias", {stub::float_atom(1)});
            return stub::run(object, {in}, 64, stub::Layout::separate(), 44100,
                             [&](std::size_t block) {
                                 if (switching && block == 20)
                                     object.message("antialias", {stub::float_atom(1)});
                                 if (switching && block == 90)
                                     object.message("antialias", {stub::float_atom(0)});
                                 if (c.inlet && block == 60) object.send(c.inlet, c.to);
                             })[0];
        };
        // The signal's own steps: the plain object's, and the mode's where
        // the parameter does not change (its band-limited corners ring a
        // little); the fade adds a 64th of the two paths' difference, that
        // of a 3.4-sample delay: some 5 % of the largest step.
        const double own = largest_step(run(false, false));
        stub::Object steady(c.shaper.name, c.shaper.args);
        if (c.inlet) steady.send(c.inlet, c.from);
        steady.message("antialias", {stub::float_atom(1)});
        const double mode_own = largest_step(stub::run(steady, {in}, 64)[0], 64);
        EXPECT_LE(largest_step(run(true, false), 64), 1.1 * std::max(own, mode_own))
            << "a parameter change while on";
        EXPECT_LE(largest_step(run(true, true)), 1.1 * std::max(own, mode_own))
            << "switching on and off";
    }
}

// Bad input while on: NaN, infinities and huge samples poison nothing; one
// block after they end the output is finite, and soon it is what an object
// that never saw them gives.
TEST(Antialias, BadInputNeverPoisonsTheState) {
    const Signal clean = tone(997, 44100, 0.9, 0.3);
    for (const auto &f : figures)
        for (const t_float bad :
             std::vector<t_float>{nan, inf, -inf, t_float(1e30), t_float(-1e30)}) {
            SCOPED_TRACE(testing::Message() << f.shaper.what << " with " << bad);
            Signal in = clean;
            std::fill(in.begin() + 4096, in.begin() + 4096 + 100, bad);
            in[5000] = bad;
            const Signal out = with_mode(f.shaper, in);
            const Signal reference = with_mode(f.shaper, clean);
            for (std::size_t t = 5001 + 64; t < out.size(); t++)
                ASSERT_TRUE(std::isfinite(out[t])) << t;
            for (std::size_t t = 5001 + 4410; t < out.size(); t++)
                ASSERT_NEAR(out[t], reference[t], 1e-5) << t;
        }
}

// A NaN parameter makes the curve's every value NaN (the plain object
// gives NaN); the mode takes them as 0, so that no filter keeps one, and
// sounds again from the first block the parameter is a number, whatever
// the block length.
TEST(Antialias, ANaNParameterLeavesNoTrace) {
    const Signal in = tone(997, 44100, 0.9, 0.1);
    for (const int n : {52, 64}) {
        stub::Object object("kv_saturate~", {0.5f});
        object.message("antialias", {stub::float_atom(1)});
        const Signal out = stub::run(object, {stub::padded(in, n)}, n, stub::Layout::separate(),
                                     44100, [&](std::size_t block) {
                                         if (block == 10) object.send(1, nan);
                                         if (block == 11) object.send(1, 0.5f);
                                     })[0];
        for (t_sample v : out) ASSERT_TRUE(std::isfinite(v)) << n;
    }
}

// The state dies away to exact zeros once the input is silent, on any
// processor: the filters' tails are flushed, not left to crawl through
// subnormal values.
TEST(Antialias, SilenceEndsInZeros) {
    for (const auto &f : figures) {
        SCOPED_TRACE(f.shaper.what);
        Signal in = tone(997, 44100, 0.9, 0.2);
        in.resize(in.size() + 44100 / 10, 0);
        const Signal out = with_mode(f.shaper, in);
        for (std::size_t t = 8820 + 2048; t < out.size(); t++) ASSERT_EQ(out[t], 0) << t;
        for (t_sample s : out) ASSERT_FALSE(std::fpclassify(s) == FP_SUBNORMAL);
    }
}

// Every block length and vector layout gives the same samples: the fade
// lasts 64 samples over short blocks as over longer ones, and the state is
// settled every 64 samples of its own count, whatever the blocks. A block of
// 0 writes nothing (run() checks it).
TEST(Antialias, SameSamplesForEveryBlockLengthAndLayout) {
    // A loud tone, a NaN, then silence long enough for the tails to be flushed.
    Signal in = tone(4987, 44100, 2, 0.05);
    in[1000] = nan;
    in.resize(in.size() + 6000, 0);
    for (const auto &f : figures) {
        SCOPED_TRACE(f.shaper.what);
        const Signal reference = shaped(f.shaper, {1}, in, 44100, 64);
        for (const int n : {1, 64, 128, 256})
            for (const auto &layout : {stub::Layout::separate(), stub::Layout::in_place()}) {
                SCOPED_TRACE(testing::Message() << n << " " << layout.name);
                EXPECT_TRUE(
                    stub::same_bits(shaped(f.shaper, {1}, in, 44100, n, layout), reference));
            }
        stub::Object object(f.shaper.name, f.shaper.args);
        object.message("antialias", {stub::float_atom(1)});
        stub::run1(object, {}, 0);
    }
}

// Each channel of a multichannel signal keeps its own filters and
// antiderivative memory: it gives what a mono object gives that channel.
// (In the multichannel suite, which runs where the host played has them.)
TEST(Multichannel, AntialiasKeepsEachChannelsOwnState) {
    const std::vector<Signal> channels = {tone(4987, 44100, 2, 0.05), tone(1000, 44100, 1.5, 0.05),
                                          tone(7000, 44100, 0.7, 0.05)};
    for (const auto &f : figures)
        for (const bool in_place : {false, true}) {
            SCOPED_TRACE(testing::Message() << f.shaper.what << (in_place ? " in place" : ""));
            stub::Object object(f.shaper.name, f.shaper.args);
            object.message("antialias", {stub::float_atom(1)});
            const auto out = stub::run_channels(object, {channels}, 64, in_place);
            ASSERT_EQ(out.at(0).size(), channels.size());
            EXPECT_EQ(object.chain().size(), channels.size()) << "one call per channel";
            for (std::size_t c = 0; c < channels.size(); c++)
                EXPECT_TRUE(stub::same_bits(out[0][c], with_mode(f.shaper, channels[c])))
                    << "channel " << c;
        }
}

// Without memory for the crossfade the object says so and runs its exact
// routine; whatever it had goes back to the host when it is freed.
TEST(Antialias, MemoryComesFromTheHostAndGoesBack) {
    const std::size_t bytes = stub::bytes_outstanding();
    const std::size_t clocks = stub::live_clocks();
    {
        stub::Object object("kv_saturate~", {0.5f});
        stub::Object reference("kv_saturate~", {0.5f});
        object.message("antialias", {stub::float_atom(1)});
        t_sample a[64], b[64];
        stub::take_errors();
        stub::fail_getbytes_after(0);
        object.dsp({a, b}, 64);
        stub::fail_getbytes_after(-1);
        EXPECT_EQ(stub::take_errors().size(), 1u);
        reference.dsp({a, b}, 64);
        EXPECT_EQ(routines(object), routines(reference));
        object.dsp({a, b}, 64);
        EXPECT_NE(routines(object), routines(reference));
        EXPECT_GT(stub::bytes_outstanding(), bytes);
        EXPECT_EQ(stub::live_clocks(), clocks + 2);
    }
    EXPECT_EQ(stub::bytes_outstanding(), bytes);
    EXPECT_EQ(stub::live_clocks(), clocks);
}

// kv_saturate~'s threshold corners: 1 (the hard clipper), just either side
// of it, above it (bending upward), at and below 0 (bending every sample;
// below 0 the curve jumps at 0 by twice its value there, 0.0164 at -0.5,
// which the mode rounds off; far below 0, 0.296 |T|). Each is far cleaner
// with the mode, its output finite wherever the plain one is, and follows
// the plain curve: on a slow sine the mode's output is the plain output
// delayed (but for the band-limited corner's ringing, under 0.5 %), so a
// wrong constant joining two pieces of an antiderivative shows as a spike.
TEST(Antialias, SaturateFollowsItsCurveAtEveryThreshold) {
    struct Case {
        t_float threshold;
        double within;
    };
    const Case cases[] = {{1.0f, 5e-3},
                          {1.00000012f, 5e-3},
                          {0.99999994f, 5e-3},
                          {0.5f, 5e-3},
                          {1.5f, 5e-3},
                          {2.0f, 5e-3},
                          {0.0f, 5e-3},
                          {-0.5f, 0.01},
                          {t_float(1e30), 5e-3},
                          // Far below 0 the curve is all but a square wave of
                          // 0.148 |T| each way: its antiderivatives must keep
                          // their digits (the output stays finite, the jump at
                          // 0 rounded off as at -0.5).
                          {-1000.0f, 180},
                          {t_float(-2.5e37), 4.4e36}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.threshold);
        auto run = [&](bool mode, const Signal &in) {
            stub::Object object("kv_saturate~", std::vector<t_float>{});
            object.send(1, c.threshold);
            if (mode) object.message("antialias", {stub::float_atom(1)});
            return stub::run(object, {in}, 64).at(0);
        };
        const Signal fast = stub::padded(alias::sine(4987, 44100, 3), 64);
        const double before = alias::alias_db(run(false, fast), 4987, 44100);
        const double after = alias::alias_db(run(true, fast), 4987, 44100);
        EXPECT_TRUE(after <= before - 20 || after <= -85) << before << " then " << after;
        const Signal slow = tone(50, 44100, 3, 0.2);
        const Signal p = run(false, slow), m = run(true, slow);
        for (t_sample v : run(true, fast)) ASSERT_TRUE(std::isfinite(v));
        for (std::size_t t = 4410; t < 8800; t++) {
            const double delayed = 0.602 * p[t - 3] + 0.398 * p[t - 4];
            ASSERT_NEAR(m[t], delayed, c.within) << t;
        }
    }
}

}  // namespace
