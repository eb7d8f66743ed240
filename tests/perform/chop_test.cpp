// kv_chop~ and its alias kv.chop~.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "tests/alias.hpp"
#include "tests/perform/antialias_checks.hpp"
#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

// The sizes are asserted before anything is indexed. Method 0 is "dsp", so the class's own
// selector stands at index 1.
TEST(Chop, RegistersWithOneFloatArgumentAndTheAlias) {
    const stub::ClassInfo *c = stub::library().find("kv_chop~");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->arg_types, std::vector<t_atomtype>{A_DEFFLOAT});
    // The free routine returns the antialias mode's memory.
    EXPECT_NE(c->free_routine, nullptr);
    ASSERT_EQ(c->methods.size(), 2u);
    EXPECT_EQ(c->methods[1].selector, "antialias");
    // The chopper's one alias (the library class has one of its own).
    const auto &aliases = stub::library().aliases;
    // The alias is matched by constructor, not by name. Asserting a count of exactly one also
    // guarantees that the find_if below finds an entry, so its result can be dereferenced without
    // a test against end().
    ASSERT_EQ(std::count_if(aliases.begin(), aliases.end(),
                            [&](const auto &a) { return a.constructor == c->constructor; }),
              1);
    const auto &alias = *std::find_if(aliases.begin(), aliases.end(), [&](const auto &a) {
        return a.constructor == c->constructor;
    });
    EXPECT_EQ(alias.name, "kv.chop~");
    EXPECT_EQ(alias.constructor, c->constructor);
    EXPECT_EQ(alias.arg_types, std::vector<t_atomtype>{A_DEFFLOAT});
}

// inlets() leaves out the main inlet, which carries the input. Its entry 0 is therefore inlet 1,
// the control signal, and entry 1 is inlet 2, the factor, hence stored(2) and send(2, ...)
// throughout.
TEST(Chop, HasAControlInletThenTheFactorInletAndOneOutlet) {
    for (const char *name : {"kv_chop~", "kv.chop~"}) {
        SCOPED_TRACE(name);
        Object chop(name, {0.25f});
        ASSERT_TRUE(chop.created());
        EXPECT_EQ(chop.info().name, "kv_chop~");
        ASSERT_EQ(chop.inlets().size(), 2u);
        EXPECT_TRUE(chop.inlets()[0].is_signal);
        EXPECT_FALSE(chop.inlets()[1].is_signal);
        EXPECT_EQ(chop.signal_outlets(), 1);
        EXPECT_EQ(chop.stored(2), 0.25f);
        EXPECT_EQ(stub::bits(chop.stored(0)), stub::bits(0.0f));
    }
}

// Compared as bits because a creation argument of -0 or NaN must leave +0, which == could not tell
// from -0. Nonzero arguments, negative ones included, are kept.
TEST(Chop, CreationArgumentZeroMeansTheDefaultFactorZero) {
    struct Case {
        std::vector<t_float> args;
        t_float factor;
    };
    const Case cases[] = {{{}, 0.0f}, {{0.0f}, 0.0f}, {{-0.0f}, 0.0f}, {{nan}, 0.0f},
                          {{0.25f}, 0.25f}, {{-1.0f}, -1.0f}};
    for (const auto &c : cases) {
        Object chop("kv_chop~", c.args);
        EXPECT_EQ(stub::bits(chop.stored(2)), stub::bits(c.factor));
    }
}

TEST(Chop, InletFloatsAreStoredAsTheyCome) {
    Object chop("kv_chop~", {0.25f});
    chop.send(2, 3.0f);
    EXPECT_EQ(chop.stored(2), 3.0f);
    chop.send(2, 0.0f);
    EXPECT_EQ(stub::bits(chop.stored(2)), stub::bits(0.0f));
    // Unlike a creation argument, an inlet float of -0 keeps its sign. The sign matters later: 0.8
    // times -0 is -0, not +0.
    chop.send(2, -0.0f);
    EXPECT_EQ(stub::bits(chop.stored(2)), stub::bits(-0.0f));
}

// Each row: factor, then (input, control) pairs and the outputs they give.
struct Row {
    const char *what;
    t_float factor;
    Signal input, control, expected;
};

// The rule behind the rows: where the control is above 0 the output is input * factor, otherwise
// the input itself. With factor 0.5, input 0.8 gives 0.4 under control 1 but stays 0.8 under
// control 0. A muted -0.3 gives -0, since the mute is a multiplication. Factors 0, 0.5, 1 and -1
// do not round these inputs, so float literals serve both sample types; factor 3 can round, so its
// row is computed in t_sample.
const Row rows[] = {
    {"default mutes where the control is positive", 0.0f,
     {0.8f, 0.8f, 0.8f, -0.3f, 0.5f},
     {1.0f, 0.0f, -1.0f, 1.0f, 1e-30f},
     {0.0f, 0.8f, 0.8f, -0.0f, 0.0f}},
    {"zero and NaN controls pass the input bit for bit", 0.0f,
     {-0.0f, nan, inf, 1e-40f, 0.7f},
     {0.0f, -0.0f, nan, nan, -nan},
     {-0.0f, nan, inf, 1e-40f, 0.7f}},
    {"a factor scales under a positive control", 0.5f,
     {0.8f, 0.8f, -0.8f, 0.3f},
     {1.0f, 0.0f, inf, 1e-30f},
     {0.4f, 0.8f, -0.4f, 0.15f}},
    {"factor -1 inverts", -1.0f,
     {0.8f, -0.25f, 0.0f},
     {2.0f, 2.0f, 2.0f},
     {-0.8f, 0.25f, -0.0f}},
    // A product: a subnormal sample is flushed to +0, as in Pd's DSP.
    {"factor 1 under a positive control passes", 1.0f,
     {0.8f, -0.25f, signals::subnormal, nan},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {0.8f, -0.25f, 0.0f, nan}},
    // 2e38 * 3 overflows a float, not a double.
    {"the product is a product of samples", 3.0f,
     {0.1f, 2e38f},
     {1.0f, 1.0f},
     {t_sample{0.1f} * t_sample{3}, t_sample{2e38f} * t_sample{3}}},
};

TEST(Chop, GatesEverySampleBitExactlyInEveryLayout) {
    // The output may share memory with either input.
    const std::vector<stub::Layout> layouts{stub::Layout::separate(), {{0}, "output on input"},
                                            {{1}, "output on control"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const char *name : {"kv_chop~", "kv.chop~"}) {
            SCOPED_TRACE(name);
            const t_float factor = row.factor;
            // expect_outputs calls this once for each block length and layout, so no run inherits
            // state from another. The factor goes to inlet 2 because inlet 1 is a signal.
            auto make = [name, factor] {
                auto chop = std::make_unique<Object>(name);
                chop->send(2, factor);
                return chop;
            };
            stub::expect_outputs(make, {row.input, row.control}, {row.expected}, layouts);
        }
    }
}

// dsp runs once and perform three times, so the factor has to be read in each block rather than
// fixed when dsp is called. Input and control are all 1, which makes every output sample equal the
// factor.
TEST(Chop, AFactorSentBetweenBlocksHoldsFromTheNextBlock) {
    Object chop("kv_chop~", {0.5f});
    Signal in(4, 1.0f), control(4, 1.0f), out(4);
    chop.dsp({in.data(), control.data(), out.data()}, 4);
    chop.perform();
    EXPECT_TRUE(stub::same_bits(out, Signal(4, 0.5f)));
    chop.send(2, 0.0f);
    chop.perform();
    EXPECT_TRUE(stub::same_bits(out, Signal(4, 0.0f)));
    chop.send(2, 2.0f);
    chop.perform();
    EXPECT_TRUE(stub::same_bits(out, Signal(4, 2.0f)));
}

}  // namespace

namespace {

// The antialias mode, the control a sine of 1234.5 Hz and amplitude 1: the
// output's wanted components are f0 + k * 1234.5 for whole k.
constexpr double control_hz = 1234.5;

// The control gets as many samples as x: 22050 samples at 44100 Hz ask for a sine of 0.5 s.
std::vector<stub::Signal> with_control(const stub::Signal &x, double sr) {
    return {x, alias::sine(control_hz, sr, 1, static_cast<double>(x.size()) / sr)};
}

// No arguments, so the factor is 0 and the gain switches between 1 and 0 at the control's zero
// crossings.
const aacheck::Subject chopped = {.what = "muted", .name = "kv_chop~", .feed = with_control,
                                  .second_hz = control_hz, .plain_alias = -19.3, .most_alias = -50};
// With factor 0.5 the gain switches between 1 and 0.5, half the step of the muted case.
const aacheck::Subject halved = {.what = "halved", .name = "kv_chop~", .args = {0.5f},
                                 .feed = with_control, .second_hz = control_hz,
                                 .plain_alias = -26.3, .most_alias = -56};

TEST(ChopAntialias, MeetsTheFigures) {
    aacheck::expect_figures(chopped);
    aacheck::expect_figures(halved);
}

// Measured with the control at -1: the input passes.
TEST(ChopAntialias, HasAFixedLatency) {
    // The factor stays at its default 0, so a control above 0 would mute. Holding it at -1 keeps
    // the gain constant, and no switching disturbs the measurement.
    aacheck::expect_fixed_latency(
        {.what = "never chopped", .name = "kv_chop~", .feed = [](const stub::Signal &x, double) {
             return std::vector<stub::Signal>{x, stub::Signal(x.size(), -1)};
         }});
}

TEST(ChopAntialias, IsExactWhenOff) {
    aacheck::expect_exact_when_off(chopped);
    aacheck::expect_exact_when_off(halved);
}

TEST(ChopAntialias, SwitchesAndFollowsItsFactorWithoutClicks) {
    // Inlet 2 takes the factor, which here moves from the default 0 to 0.5.
    aacheck::expect_no_clicks(chopped, 2, 0.5f);
}

TEST(ChopAntialias, RecoversFromBadInput) {
    aacheck::expect_recovers_from_bad_input(chopped);
    aacheck::expect_recovers_from_bad_input(halved);
}

// A bad control: NaN counts as not above 0, infinities and huge values by
// their sign; the filters it passes through stay finite.
TEST(ChopAntialias, RecoversFromABadControl) {
    const t_sample inf = std::numeric_limits<t_sample>::infinity();
    for (const t_sample bad : {std::numeric_limits<t_sample>::quiet_NaN(), inf, -inf, t_sample(1e30)}) {
        SCOPED_TRACE(stub::describe(bad));
        // Overwrites 64 control samples, 4096 to 4159, and leaves the audio input as it was. The
        // second loop condition protects inputs shorter than that.
        const auto spoiled = [bad](const stub::Signal &x, double sr) {
            auto inputs = with_control(x, sr);
            for (std::size_t t = 4096; t < 4160 && t < x.size(); t++) inputs[1][t] = bad;
            return inputs;
        };
        // Half a second at 44100 Hz is 22050 samples, long enough to reach past sample 16384,
        // where the comparison starts.
        const stub::Signal x = alias::sine(441, 44100, 2, 0.5);
        const auto clean = aacheck::render(chopped, true, x, 44100)[0];
        aacheck::Subject s = chopped;
        s.feed = spoiled;
        const auto out = aacheck::render(s, true, x, 44100)[0];
        double worst = 0;
        for (std::size_t t = 0; t < out.size(); t++) {
            // Checked over the whole output, the bad stretch included. It must come before the
            // maximum: std::max(worst, NaN) returns worst, so a NaN would otherwise go unnoticed.
            ASSERT_TRUE(std::isfinite(double(out[t]))) << t;
            // The comparison starts 12224 samples after the last bad one, about 0.28 s, which
            // gives the filters time to settle. Earlier differences are expected, as the bad
            // control changes the gating there.
            if (t >= 16384) worst = std::max(worst, std::fabs(double(out[t]) - double(clean[t])));
        }
        EXPECT_LE(worst, 1e-5);
    }
}

TEST(ChopAntialias, KeepsChannelsApart) {
    aacheck::expect_channels_apart(chopped);
}

}  // namespace
