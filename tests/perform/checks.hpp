// Bit-exact expectations over signals, and the sweep over block lengths and
// vector layouts that every class's tests run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/perform/stub_host.hpp"

namespace stub {

using Signal = std::vector<t_sample>;

// Equal when every sample has the same bits (so -0 differs from +0 and NaN equals NaN).
::testing::AssertionResult same_bits(const Signal &actual, const Signal &expected);

// Samples 0..count-1 of `signal`, or all of it when shorter.
Signal head(const Signal &signal, std::size_t count);

// `signal` followed by zeros up to a multiple of `n` samples.
Signal padded(Signal signal, std::size_t n);

// Block lengths every class is driven with (besides 0).
inline const std::vector<int> &block_lengths() {
    static const std::vector<int> lengths{1, 64};
    return lengths;
}

// What a class registers and what an object of it shows, created without
// arguments: its creation-argument types, a free routine or none, its
// methods ("dsp" first); its signal inlets, all left of its float inlets,
// and its signal outlets; the main inlet's scalar at +0.
struct Shape {
    std::vector<t_atomtype> arg_types;
    int signal_inlets = 1;
    int float_inlets = 0;
    int outlets = 1;
    bool free_routine = false;
    std::vector<std::string> selectors = {"dsp"};
};
void expect_shape(const std::string &class_name, const Shape &shape);

using Maker = std::function<std::unique_ptr<Object>()>;

// Makes objects of `class_name` created with `args` that then receive
// `inlet_floats` at inlets 1, 2, ... in turn, so that a parameter can take
// a value no creation argument gives (0, for a class whose default is not).
Maker maker(const std::string &class_name, std::vector<t_float> args,
            std::vector<t_float> inlet_floats);

// For each block length (1 and 64) and each layout, a fresh object from `make`
// runs `inputs` (padded to whole blocks) and must give `expected` on every
// outlet, bit for bit, over the expected length. A block length of 0 must
// write nothing. Layouts default to separate vectors and the first output on
// the first input.
void expect_outputs(const Maker &make, const std::vector<Signal> &inputs,
                    const std::vector<Signal> &expected,
                    const std::vector<Layout> &layouts = {Layout::separate(), Layout::in_place()});

// The NaN this processor makes of an invalid operation such as 0 * inf (x86
// sets its sign bit), for rows whose output is such a NaN rather than a copy.
t_float invalid_nan();

// An expected sample given two ways: as the figure worked out for the float
// build, and as the class's model evaluated in the build's sample type. The
// float build checks that the two agree, bit for bit; either build gets the
// model's value.
t_sample float_figure(float figure, t_sample model);

// One row of a one-in, one-out class's table: the parameters sent to its
// float inlets, left to right, an input and the output it must give.
struct Row {
    const char *what;
    std::vector<t_float> parameters;
    Signal input, expected;
};

// The rows with each expected sample given by `model` (the input sample and
// the row's parameters) and checked against the row's float figure in the
// float build (float_figure): a one-in, one-out memoryless class's table in
// the build's sample type.
using Model = std::function<t_sample(t_sample, const std::vector<t_float> &)>;
std::vector<Row> modelled(const std::vector<Row> &rows, const Model &model);

// Every row through expect_outputs, each on a fresh object created without
// arguments that then receives the row's parameters at inlets 1, 2, ...
void expect_rows(const std::string &class_name, const std::vector<Row> &rows);

// Creation arguments and the values they leave behind. Each object has the
// main signal inlet, one float inlet per stored value (inlet 1, 2, ...), no
// other inlet and one signal outlet; `stored` is compared bit for bit.
struct Creation {
    std::vector<t_float> args;
    std::vector<t_float> stored;
};
void expect_creation(const std::string &class_name, const std::vector<Creation> &cases);

}  // namespace stub
