// kv_harmgen~: the Chebyshev conversion on its own, the shaper through the
// object, the DC blocker across blocks and DSP restarts, and the recovery
// after non-finite samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "rate_pitch/harmgen.hpp"
#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using signals::joined;
using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

using Weights = std::array<t_float, 10>;
const Weights all_ones{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Weight k (0-based) alone at `value`, the other nine 0.
Weights only(std::size_t k, t_float value) {
    Weights weights{};
    weights[k] = value;
    return weights;
}

// A fresh object whose ten weights are set through their inlets (2 to 11).
std::unique_ptr<Object> with_weights(const Weights &weights) {
    auto harmgen = std::make_unique<Object>("kv_harmgen~", stub::Atoms{});
    for (std::size_t k = 0; k < weights.size(); k++)
        harmgen->send(static_cast<int>(k) + 1, weights[k]);
    return harmgen;
}

// The blocker's output while the shaper's output stands still: each sample
// 0.999 times the one before.
Signal decay(t_float first, std::size_t count) {
    return signals::decay(first, 0.999f, count);
}

bool subnormal(t_float v) {
    return std::fpclassify(v) == FP_SUBNORMAL;
}

// A decay that runs into the subnormal range, as x86 Pd's flush-to-zero
// ends it.
Signal decay_to_zero(t_float first, std::size_t count) {
    const Signal unflushed = decay(first, count);
    EXPECT_TRUE(std::any_of(unflushed.begin(), unflushed.end(), subnormal))
        << "the decay stays above the subnormal range";
    return signals::decay_to_zero(first, 0.999f, count);
}

TEST(Harmgen, RegistersWithAnAtomList) {
    const stub::ClassInfo *c = stub::library().find("kv_harmgen~");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->arg_types, std::vector<t_atomtype>{A_GIMME});
    // The free routine returns the further channels' DC blockers.
    EXPECT_NE(c->free_routine, nullptr);
    ASSERT_EQ(c->methods.size(), 2u);
    EXPECT_EQ(c->methods[1].selector, "clear");
}

TEST(Harmgen, HasTenWeightInletsAndOneOutlet) {
    Object harmgen("kv_harmgen~", stub::Atoms{});
    ASSERT_TRUE(harmgen.created());
    EXPECT_EQ(harmgen.signal_inlets(), 1);
    EXPECT_EQ(harmgen.float_inlet_count(), 10);
    EXPECT_EQ(harmgen.signal_outlets(), 1);
    EXPECT_EQ(stub::bits(harmgen.stored(0)), stub::bits(0.0f));
}

TEST(Harmgen, CreationAtomsGiveTheWeightsInHarmonicOrder) {
    auto floats = [](std::initializer_list<t_float> values) {
        stub::Atoms atoms;
        for (t_float v : values) atoms.list.push_back(stub::float_atom(v));
        return atoms;
    };
    stub::Atoms symbol_second = floats({0.5f});
    symbol_second.list.push_back(stub::symbol_atom("loud"));
    symbol_second.list.push_back(stub::float_atom(3.0f));
    struct Case {
        const char *what;
        stub::Atoms atoms;
        Weights weights;
    };
    const Case cases[] = {
        {"none", {}, all_ones},
        {"zero means the default 1", floats({0.5f, 0.0f, 2.0f}), {0.5f, 1, 2, 1, 1, 1, 1, 1, 1, 1}},
        {"minus zero and NaN count as not given", floats({-0.0f, nan, -3.0f}),
         {1, 1, -3.0f, 1, 1, 1, 1, 1, 1, 1}},
        {"a symbol counts as 0", symbol_second, {0.5f, 1, 3.0f, 1, 1, 1, 1, 1, 1, 1}},
        {"atoms after the tenth are ignored", floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Object harmgen("kv_harmgen~", c.atoms);
        ASSERT_TRUE(harmgen.created());
        for (std::size_t k = 0; k < 10; k++)
            EXPECT_EQ(stub::bits(harmgen.stored(static_cast<int>(k) + 1)), stub::bits(c.weights[k]))
                << "amp" << k + 1;
    }
}

TEST(Harmgen, InletFloatsAreStoredAsTheyCome) {
    Object harmgen("kv_harmgen~", stub::Atoms{});
    harmgen.send(3, 0.0f);
    harmgen.send(10, -0.0f);
    EXPECT_EQ(stub::bits(harmgen.stored(3)), stub::bits(0.0f));
    EXPECT_EQ(stub::bits(harmgen.stored(10)), stub::bits(-0.0f));
}

// Chebyshev coefficients c[0..10] and the power series they give. Where a
// coefficient is not a short binary fraction the recurrence's float roundings
// show: it lands on the float nearest the exact value, except for the x^6 and
// x^8 terms of the default polynomial, one ulp away from 89.6 and -115.2.
TEST(HarmgenChebToPoly, GivesThePowerSeriesOfTheChebyshevSum) {
    using C = kv::HarmgenCoefficients;
    struct Case {
        const char *what;
        C c, d;
    };
    const t_float tenth = 0.1f;
    const Case cases[] = {
        {"ten weights of 1 normalised to 0.1",
         {0, tenth, tenth, tenth, tenth, tenth, tenth, tenth, tenth, tenth, tenth},
         {-0.1f, 0.5f, 3, -8, -28, 33.6f, 0x1.666668p+6f, -51.2f, -0x1.cccccep+6f, 25.6f, 51.2f}},
        {"T2 = 2x^2 - 1", {0, 0, 1}, {-1, 0, 2}},
        {"T3 = 4x^3 - 3x", {0, 0, 0, 1}, {0, -3, 0, 4}},
        {"T10", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {-1, 0, 50, 0, -400, 0, 1120, 0, -1280, 0, 512}},
        {"T1 to T4 by a quarter", {0, 0.25f, 0.25f, 0.25f, 0.25f}, {0, -0.5f, -1.5f, 1, 2}},
        {"T1 to T3 by 0.3", {0, 0.3f, 0.3f, 0.3f}, {-0.3f, -0.6f, 0.6f, 1.2f}},
        {"T1 alone", {0, -1}, {0, -1}},
        {"the constant term counts half of c[0]", {2, 0, 1}, {0, 0, 2}},
        {"c[0] alone", {0.5f}, {0.25f}},
        {"all zero", {}, {}},
        // Doublings beyond the float range are formed in double: 2 d - e
        // overflows to -inf where float arithmetic would give inf - inf = NaN.
        {"doublings beyond the float range", {0, 0, 0, 0, 0, 0, 0, 0, 8.5e37f, 0, 4.25e37f},
         {4.25e37f, 0, -inf, 0, -inf, 0, inf, 0, -inf, 0, inf}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        C d;
        d.fill(nan);
        kv::cheb_to_poly(c.c, d);
        EXPECT_TRUE(stub::same_bits(Signal(d.begin(), d.end()), Signal(c.d.begin(), c.d.end())));
    }
}

// On a fresh object the blocker passes its first input unchanged, so the first
// output sample is the shaper's value y for the first input x.
struct ShaperRow {
    std::string what;
    Weights weights;
    t_float x, y;
};

std::vector<ShaperRow> shaper_rows() {
    std::vector<ShaperRow> rows = {
        // The float coefficients of the default polynomial summed exactly and
        // rounded once: P(1) lands 3 ulp above 1, P(-1) a little above 0.
        {"defaults at 1", all_ones, 1.0f, 0x1.000006p+0f},
        {"defaults at 0.5", all_ones, 0.5f, -0x1.33333p-3f},
        {"defaults at 0", all_ones, 0.0f, -0.1f},
        {"defaults at -1", all_ones, -1.0f, 0x1.198p-18f},
        {"only amp2: 2x^2 - 1", only(1, 1), 1.0f, 1.0f},
        {"only amp3 at 0.5", only(2, 1), 0.5f, -1.0f},
        {"only amp10 = 2 is normalised to T10", only(9, 2), 0.5f, -0.5f},
        {"T10 grows steeply beyond 1", only(9, 2), 2.0f, 262087.0f},
        {"amp1 to amp4 a quarter: S = 1, no scaling", {0.25f, 0.25f, 0.25f, 0.25f}, 0.5f, -0.375f},
        {"amp1 to amp3 0.3: S below 1 is never scaled up", {0.3f, 0.3f, 0.3f}, 0.5f, -0.3f},
        {"only amp1 = 0.5", only(0, 0.5f), 1.0f, 0.5f},
        {"only amp1 = -1 inverts", only(0, -1), 0.25f, -0.25f},
        {"a negative weight counts with its magnitude", {1, -1}, 0.5f, 0.5f},
        // S = 1.1000000015 becomes 1.10000002 before 1 / S: the gain lands a
        // float lower than 1 / S would, and P(1) just below 1.
        {"the weight sum is rounded to a float before the division", {1, 0.1f}, 1.0f,
         0x1.fffffep-1f},
        {"all weights 0", {}, 0.7f, 0.0f},
        {"a NaN weight gives 0, not NaN", only(4, nan), 0.5f, 0.0f},
    };
    // Each harmonic alone at 3/4, where T1 to T10 take ten different values,
    // all exact: the k-th weight inlet drives Tk.
    const t_float chebyshev_at_three_quarters[] = {
        0.75f, 0.125f, -0.5625f, -0.96875f, -0.890625f,
        -0.3671875f, 0.33984375f, 0.876953125f, 0.9755859375f, 0.58642578125f};
    for (std::size_t k = 0; k < 10; k++) {
        std::string what = "T";
        what.append(std::to_string(k + 1)).append(" alone at 3/4");
        rows.push_back({what, only(k, 1), 0.75f, chebyshev_at_three_quarters[k]});
    }
    return rows;
}

TEST(Harmgen, ShapesTheFirstSampleOfAFreshObject) {
    for (const auto &row : shaper_rows()) {
        SCOPED_TRACE(row.what);
        const Weights weights = row.weights;
        stub::expect_outputs([weights] { return with_weights(weights); }, {{row.x}}, {{row.y}});
    }
}

// Whole signals from a fresh object, over many blocks.
struct SignalRow {
    const char *what;
    Weights weights;
    Signal input, expected;
};

const std::vector<SignalRow> &signal_rows() {
    static const std::vector<SignalRow> rows = {
        {"defaults on silence: -0.1, then the blocker's decay", all_ones, Signal(300, 0.0f),
         decay(-0.1f, 300)},
        {"only amp2, input 1 then 0", only(1, 1), {1.0f, 0.0f},
         {1.0f, static_cast<t_float>(double(0.999f) - 2.0)}},
        {"only amp1 = 0.5 on a constant 1", only(0, 0.5f), Signal(200, 1.0f), decay(0.5f, 200)},
        // The blocker's state is cleared where its output goes non-finite, so
        // the sample after a burst starts afresh.
        {"a NaN burst gives 0s and then a fresh start", only(0, 0.5f),
         joined({Signal(4, 0.5f), {nan, -nan, nan}, Signal(70, 0.5f)}),
         joined({decay(0.25f, 4), {0, 0, 0}, decay(0.25f, 70)})},
        {"infinite inputs", only(0, 0.5f),
         joined({Signal(3, 0.5f), {inf, -inf}, Signal(3, 0.5f), {-inf}, Signal(3, 0.5f)}),
         joined({decay(0.25f, 3), {0, 0}, decay(0.25f, 3), {0}, decay(0.25f, 3)})},
        {"a shaper output that overflows", all_ones,
         joined({Signal(3, 0.0f), {1e5f}, Signal(3, 0.0f)}),
         joined({decay(-0.1f, 3), {0}, decay(-0.1f, 3)})},
        // Left alone, rounding would stop the decay at a subnormal value for
        // ever (0.999 times a few dozen of the smallest steps rounds back).
        {"a decay into the subnormal range ends in zeros", only(0, 0.5f),
         joined({{1.0f}, Signal(81000, 0.0f)}),
         joined({{0.5f}, decay_to_zero(static_cast<t_float>(0.999f * 0.5 - 0.5), 81000)})},
        {"a blocker output that overflows from finite shaper outputs", only(0, 1),
         {3.4e38f, -3.4e38f, 0.5f, 0.5f}, {3.4e38f, 0, 0.5f, static_cast<t_float>(0.999f * 0.5)}},
    };
    return rows;
}

TEST(Harmgen, RunsSignalsBitExactlyInEveryLayout) {
    for (const auto &row : signal_rows()) {
        SCOPED_TRACE(row.what);
        const Weights weights = row.weights;
        stub::expect_outputs([weights] { return with_weights(weights); }, {row.input},
                             {row.expected});
    }
}

TEST(Harmgen, TheBlockerStateSurvivesDspRestarts) {
    const Signal expected = decay(-0.1f, 3 * 128);
    for (const auto &layout : {stub::Layout::separate(), stub::Layout::in_place()})
        for (int n : stub::block_lengths()) {
            SCOPED_TRACE(layout.name + ", block length " + std::to_string(n));
            Object harmgen("kv_harmgen~", stub::Atoms{});
            Signal out;
            for (int restart = 0; restart < 3; restart++) {
                const Signal part = stub::run1(harmgen, Signal(128, 0.0f), n, layout);
                out.insert(out.end(), part.begin(), part.end());
            }
            EXPECT_TRUE(stub::same_bits(out, expected));
        }
}

TEST(Harmgen, WeightsSetToZeroTakeHoldAtTheNextBlock) {
    // The default polynomial gives -0.1 on silence for a block; from the next
    // block on y = 0, so the first sample is 0.999 times the last output minus
    // the last y, and the output then decays from there.
    const Signal first_block = decay(-0.1f, 64);
    const Signal expected = joined(
        {first_block,
         decay(static_cast<t_float>(0.999f * double(first_block.back()) - -0.1f), 64)});
    for (int n : stub::block_lengths()) {
        SCOPED_TRACE("block length " + std::to_string(n));
        Object harmgen("kv_harmgen~", stub::Atoms{});
        Signal out = stub::run1(harmgen, Signal(64, 0.0f), n);
        for (int inlet = 1; inlet <= 10; inlet++) harmgen.send(inlet, 0.0f);
        const Signal after = stub::run1(harmgen, Signal(64, 0.0f), n);
        out.insert(out.end(), after.begin(), after.end());
        EXPECT_TRUE(stub::same_bits(out, expected));
    }
}

}  // namespace
