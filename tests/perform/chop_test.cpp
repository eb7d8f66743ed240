// kv_chop~ and its alias kv.chop~.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
const t_float inf = std::numeric_limits<t_float>::infinity();

// A match by constructor rather than by name ties the alias to this class, whatever else the
// library has registered.
TEST(Chop, RegistersWithOneFloatArgumentAndTheAlias) {
    const stub::ClassInfo *c = stub::library().find("kv_chop~");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->arg_types, std::vector<t_atomtype>{A_DEFFLOAT});
    EXPECT_EQ(c->free_routine, nullptr);
    // The single method is "dsp". The class keeps no signal state between blocks, so it has no
    // "clear".
    ASSERT_EQ(c->methods.size(), 1u);
    // The chopper's one alias (the library class has one of its own).
    const auto &aliases = stub::library().aliases;
    // The count comes first as an ASSERT because the find_if below is dereferenced unchecked. With
    // no match it would return end().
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

TEST(Chop, HasAControlInletThenTheFactorInletAndOneOutlet) {
    for (const char *name : {"kv_chop~", "kv.chop~"}) {
        SCOPED_TRACE(name);
        Object chop(name, {0.25f});
        ASSERT_TRUE(chop.created());
        EXPECT_EQ(chop.info().name, "kv_chop~");
        // The list leaves out the main signal inlet, so index 0 here is inlet 1 (control) and
        // index 1 is inlet 2 (factor). That is why the factor is read with stored(2) and set with
        // send(2, ...), while stored(0) is the scalar of the main inlet.
        ASSERT_EQ(chop.inlets().size(), 2u);
        EXPECT_TRUE(chop.inlets()[0].is_signal);
        EXPECT_FALSE(chop.inlets()[1].is_signal);
        EXPECT_EQ(chop.signal_outlets(), 1);
        EXPECT_EQ(chop.stored(2), 0.25f);
        EXPECT_EQ(stub::bits(chop.stored(0)), stub::bits(0.0f));
    }
}

TEST(Chop, CreationArgumentZeroMeansTheDefaultFactorZero) {
    struct Case {
        std::vector<t_float> args;
        t_float factor;
    };
    // Zero of either sign and NaN all end as +0, the same as no argument at all. The bits are
    // compared because -0.0f == 0.0f would hide a kept sign. A nonzero factor, negative ones
    // included, goes through unchanged.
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
    // The creation argument turns -0 into +0, but the inlet does not. A float sent here is stored
    // with its sign, which only the comparison of bits can show.
    chop.send(2, -0.0f);
    EXPECT_EQ(stub::bits(chop.stored(2)), stub::bits(-0.0f));
}

// Each row: factor, then (input, control) pairs and the outputs they give.
struct Row {
    const char *what;
    t_float factor;
    // The three signals run in step: sample i of `control` decides what becomes of sample i of
    // `input`.
    Signal input, control, expected;
};

// Together the rows fix the rule: where control > 0 the output is input * factor, elsewhere it is
// a copy of the input. So -0.3 times factor 0 gives -0, and a control of 1e-30 already counts as
// positive. A NaN control fails the comparison, and its sample is copied, which is why the
// subnormal 1e-40 survives there but not in a product.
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
            // Captures by value and builds a new object at each call, since expect_outputs asks
            // for a fresh one for each block length and layout. The factor goes through the inlet,
            // which stores it untouched.
            auto make = [name, factor] {
                auto chop = std::make_unique<Object>(name);
                chop->send(2, factor);
                return chop;
            };
            stub::expect_outputs(make, {row.input, row.control}, {row.expected}, layouts);
        }
    }
}

TEST(Chop, AFactorSentBetweenBlocksHoldsFromTheNextBlock) {
    Object chop("kv_chop~", {0.5f});
    Signal in(4, 1.0f), control(4, 1.0f), out(4);
    // The vectors are bound once, and each later perform() reads the same memory. Input and
    // control are all ones, so the output equals the factor in force: 0.5, then 0, then 2. A
    // factor fixed at the dsp call would leave 0.5 in every block.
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
