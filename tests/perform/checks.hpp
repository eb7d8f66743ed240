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

}  // namespace stub
