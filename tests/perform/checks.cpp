/*
 * Checks signal classes against the stub host, comparing samples by their bits instead of by
 * value. Table-driven checks turn a row into a maker of fresh objects, run each object over
 * several block lengths and buffer layouts, and compare the outputs sample by sample. Other checks
 * look at what a class registers and at what a new object holds in its inlets. Expected values
 * written as float figures can be replaced by those of a model computed in the build's own sample
 * type.
 */
#include "tests/perform/checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace stub {

namespace {
// The same bits; on 32-bit ARM a NaN also matches the NaN of the other sign
// with the same payload. GCC folds a negation into the multiply-subtract
// there (vnmls), which negates its NaN operand before the subtraction passes
// it on: where both operands of a sum are NaN, as the two builds' caveat
// about NaN payloads already has it, the sign that comes out is the
// compiler's choice.
bool same_sample(t_float actual, t_float expected) {
    // Comparing bits tells +0 from -0 and lets a NaN match itself, neither of which == would do.
    if (bits(actual) == bits(expected)) return true;
#if defined(__arm__)
    // The mask drops bit 31, the sign of a 32-bit float: 0x7fc00000 matches 0xffc00000, but
    // another payload does not. The NaN tests keep +0 and -0 apart, which the mask alone would
    // make equal.
    return std::isnan(actual) && std::isnan(expected) &&
           (bits(actual) & 0x7fffffffu) == (bits(expected) & 0x7fffffffu);
#else
    return false;
#endif
}
}  // namespace

::testing::AssertionResult same_bits(const Signal &actual, const Signal &expected) {
    // The loop below indexes both signals by the length of the first, so unequal lengths have to
    // end here.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " samples where " << expected.size() << " were expected";
    std::ostringstream mismatches;
    int count = 0;
    for (std::size_t i = 0; i < actual.size(); i++)
        if (!same_sample(actual[i], expected[i])) {
            // Only the first eight differences are described, but the count goes on, so the
            // message gives the true total.
            if (count < 8)
                mismatches << "\n  sample " << i << ": " << describe(actual[i]) << ", expected "
                           << describe(expected[i]);
            count++;
        }
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " samples differ:" << mismatches.str();
}

// A signal shorter than count comes back whole, so same_bits then reports the missing samples as a
// difference in length.
Signal head(const Signal &signal, std::size_t count) {
    return Signal(signal.begin(),
                  signal.begin() + static_cast<std::ptrdiff_t>(std::min(count, signal.size())));
}

// Fills up with zeros to a whole number of blocks: 5 samples with n = 4 become (5 + 3) / 4 * 4 =
// 8. An empty signal stays empty, and n must not be 0.
Signal padded(Signal signal, std::size_t n) {
    signal.resize((signal.size() + n - 1) / n * n, 0.0f);
    return signal;
}

// Compares the class record first and then a created object. A missing class or a failed creation
// returns at once, because the later checks use the result.
void expect_shape(const std::string &class_name, const Shape &shape) {
    SCOPED_TRACE(class_name);
    const ClassInfo *c = library().find(class_name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->arg_types, shape.arg_types);
    EXPECT_EQ(c->free_routine != nullptr, shape.free_routine);
    std::vector<std::string> selectors;
    for (const auto &method : c->methods) selectors.push_back(method.selector);
    // The vectors are compared in order, so the methods must be registered in the sequence the
    // shape lists.
    EXPECT_EQ(selectors, shape.selectors);

    Object object(class_name);
    ASSERT_TRUE(object.created());
    EXPECT_EQ(object.signal_inlets(), shape.signal_inlets);
    EXPECT_EQ(object.float_inlet_count(), shape.float_inlets);
    const auto &inlets = object.inlets();
    EXPECT_TRUE(std::is_partitioned(inlets.begin(), inlets.end(),
                                    [](const Inlet &inlet) { return inlet.is_signal; }))
        << "a float inlet left of a signal inlet";
    EXPECT_EQ(object.signal_outlets(), shape.outlets);
    EXPECT_EQ(bits(object.stored(0)), bits(0.0f));
}

// The lambda holds copies of its arguments and may outlive the caller's. Each call creates a new
// object, so no filter memory or held sample passes from one run to the next.
Maker maker(const std::string &class_name, std::vector<t_float> args,
            std::vector<t_float> inlet_floats) {
    return [=] {
        auto object = std::make_unique<Object>(class_name, args);
        for (std::size_t k = 0; k < inlet_floats.size(); k++)
            object->send(static_cast<int>(k) + 1, inlet_floats[k]);
        return object;
    };
}

// An object's output must not depend on how its input is cut into blocks, so the same expected
// signals serve for each block length and layout.
void expect_outputs(const Maker &make, const std::vector<Signal> &inputs,
                    const std::vector<Signal> &expected, const std::vector<Layout> &layouts) {
    // Starting at 1 gives one whole block even when the inputs are empty, as when a float feeds
    // the left inlet.
    std::size_t longest = 1;
    for (const auto &input : inputs) longest = std::max(longest, input.size());
    for (const auto &layout : layouts) {
        {
            // A block of no samples has no output to compare; the run only has to complete. It is
            // kept apart from the loop because padded divides by the block length.
            SCOPED_TRACE("block length 0, " + layout.name);
            auto object = make();
            std::vector<Signal> none(inputs.size());
            run(*object, none, 0, layout);
        }
        for (int n : block_lengths()) {
            SCOPED_TRACE("block length " + std::to_string(n) + ", " + layout.name);
            auto object = make();
            std::vector<Signal> blocks;
            for (const auto &input : inputs) {
                Signal signal = input;
                // Inputs are first brought to a common length and then to whole blocks, so the
                // inlets get equally many samples.
                signal.resize(longest, 0.0f);
                blocks.push_back(padded(signal, static_cast<std::size_t>(n)));
            }
            const auto outputs = run(*object, blocks, n, layout);
            ASSERT_EQ(outputs.size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); k++) {
                SCOPED_TRACE("outlet " + std::to_string(k));
                // The padding adds output past the end of the expected signal, and head cuts it
                // off before the comparison.
                EXPECT_TRUE(same_bits(head(outputs[k], expected[k].size()), expected[k]));
            }
        }
    }
}

// Volatile operands make the processor do the multiplication at run time. Infinity times 0 then
// gives the processor's own default NaN, whose sign differs between platforms, and not one folded
// in by the compiler.
t_float invalid_nan() {
    volatile double infinity = std::numeric_limits<double>::infinity();
    volatile double zero = 0.0;
    return static_cast<t_float>(infinity * zero);
}

// With 32-bit samples the written figure checks the model; with other sizes the model stands
// alone. The model's value is returned even after a mismatch, since EXPECT does not stop the test.
t_sample float_figure(float figure, t_sample model) {
    if (kv::sample_bits == 32) {
        EXPECT_TRUE(same_sample(static_cast<t_sample>(figure), model))
            << "the model gives " << describe(model) << " where the float figure is "
            << describe(static_cast<t_sample>(figure));
    }
    return model;
}

// Works on a copy and replaces each expected sample by the model's value for the input at the same
// position. A row expecting more samples than it has input throws from at().
std::vector<Row> modelled(const std::vector<Row> &rows, const Model &model) {
    std::vector<Row> out = rows;
    for (auto &row : out) {
        SCOPED_TRACE(row.what);
        for (std::size_t i = 0; i < row.expected.size(); i++)
            row.expected[i] = float_figure(static_cast<float>(row.expected[i]),
                                           model(row.input.at(i), row.parameters));
    }
    return out;
}

// Parameters are sent to the inlets after creation, not typed as arguments: the first goes to
// inlet 1, the next to inlet 2.
void expect_rows(const std::string &class_name, const std::vector<Row> &rows) {
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        expect_outputs(maker(class_name, {}, row.parameters), {row.input}, {row.expected});
    }
}

// For classes with one signal inlet and one signal outlet. stored[k] belongs to inlet k + 1, as
// inlet 0 is the main one, and its size is also the expected number of float inlets. A failed
// creation ends the function, so the cases after it are not run.
void expect_creation(const std::string &class_name, const std::vector<Creation> &cases) {
    for (const auto &c : cases) {
        std::ostringstream typed;
        typed << class_name;
        for (t_float arg : c.args) typed << ' ' << describe(arg);
        SCOPED_TRACE(typed.str());
        Object object(class_name, c.args);
        ASSERT_TRUE(object.created());
        EXPECT_EQ(object.signal_inlets(), 1);
        EXPECT_EQ(object.float_inlet_count(), static_cast<int>(c.stored.size()));
        EXPECT_EQ(object.signal_outlets(), 1);
        EXPECT_EQ(bits(object.stored(0)), bits(0.0f)) << "the main inlet's scalar starts at +0";
        for (std::size_t k = 0; k < c.stored.size(); k++) {
            const t_float stored = object.stored(static_cast<int>(k + 1));
            EXPECT_EQ(bits(stored), bits(c.stored[k])) << "inlet " << k + 1 << " holds "
                                                        << describe(stored);
        }
    }
}

}  // namespace stub
