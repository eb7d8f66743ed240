// What every class with the antialias mode must show at perform level, as
// checks a class's test file runs on its own objects: the alias figures,
// the harmonics kept, a fixed latency, the exact default when off, no
// clicks, recovery from bad input, channels kept apart.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/perform/checks.hpp"

namespace aacheck {

using stub::Signal;

// An object to measure: its class and creation arguments, how its signal
// inlets are fed from a test signal (by default the signal alone), which
// outlet is measured, and floats sent to its float inlets at creation.
struct Subject {
    std::string what = {};
    std::string name = {};
    std::vector<t_float> args = {};
    std::vector<t_float> inlet_floats = {};
    int outlet = 0;
    // The inlets' signals for a test signal at a sample rate: {x} by default.
    std::function<std::vector<Signal>(const Signal &, double)> feed = nullptr;
    // For a class of two signal inlets fed a second sine: its frequency.
    // Then every component f0 + k * that (whole k) is wanted, not alias.
    double second_hz = 0;
    // The alias figures.
    double plain_alias = 0;  // the plain object's at 4987 Hz, 44.1 kHz, to 0.5 dB
    double most_alias = 0;   // the mode's, at most
    // The frequency of the harmonics check: the table's, unless the plain
    // object's harmonics there are not the curve's (see the class's tests).
    double fidelity_hz = 4987;  // 0: no harmonics check
    double harmonics_within = 2;  // dB, the figure unless a class's tests say why not
    // The mode passes a quiet sine (amplitude 0.25, 10 kHz) within 1 dB:
    // the curve is the identity there.
    bool linear_when_quiet = false;
};

// Every outlet of a fresh object of the subject, in blocks of n, the mode
// on or off from the start; `hook` runs before each block.
std::vector<Signal> render(const Subject &s, bool on, const Signal &x, double sr, int n = 64,
                           const stub::BlockHook &hook = {});

// The table's line at 44.1 kHz, the 48 kHz check (below 20 kHz no worse than
// the table; at 997 Hz (whose aliases miss its harmonics) 10 dB under the
// plain object, at 10 kHz 20 dB, or
// under -85 dB), the harmonics within 40 dB of the strongest up to 20 kHz
// within 2 dB of the plain object's, and the quiet sine where it applies.
void expect_figures(const Subject &s);

// The mode's delay behind the plain object at 100 Hz, at 44.1 and 48 kHz:
// the same at both, at most 8 samples. Returns it.
double expect_fixed_latency(const Subject &s);

// "antialias 0" leaves the exact default; "antialias 1" then "antialias 0"
// fades back over a block, after which the output is the exact object's
// bit for bit, in blocks of 1 and 64, on separate and shared vectors.
void expect_exact_when_off(const Subject &s);

// Switching on and off, and a parameter change while on (`parameter` sent to
// float inlet `inlet`), make no step larger than the signal's own.
void expect_no_clicks(const Subject &s, int inlet, t_float parameter);

// NaN, infinities and 1e30 in the input for a block: the output is finite
// from the block after, and soon what a fresh object in the mode gives.
void expect_recovers_from_bad_input(const Subject &s);

// Two channels of different signals: each what a mono object gives it.
void expect_channels_apart(const Subject &s);

}  // namespace aacheck
