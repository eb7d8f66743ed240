// The all-pass coefficients of the oversampler's two half-band stages, as
// kv::halfband_coefficients (core/halfband.hpp) makes them for pass bands
// ending 1/63 and 55/1008 of each stage's rate below its quarter, written out
// so that the oversampler designs nothing at run time; an even count each, so
// that both chains of a stage have as many sections and run side by side.
// Each stage is a low-pass at a quarter of its oversampled rate: half the sum
// of two chains of first-order all-pass sections, one with the coefficients
// of even index, the other with those of odd index and delayed by one sample.
#pragma once

namespace kv::aa {

// Between the base rate and twice it: flat to 19250 Hz of a 44.1 kHz base
// (0.2183 of the oversampled rate), 92.7 dB down from 24850 Hz (0.2817), so
// that a harmonic reflected at the base rate's half lands below 19250 Hz
// only if it lies in the stopband. Delay at low frequencies: 3.3982 samples
// of the oversampled rate.
inline constexpr double first_stage[] = {
    0.045940498033434536, 0.16831006165300497, 0.33104982986500264, 0.4979942011086903,
    0.6465307724943982,   0.7693465025738297,  0.8698216709730671,  0.957257006417248,
};

// Between twice and four times the base rate: what the first stage passes
// (up to 0.2817 of its rate) stays flat, and its images are 107.8 dB down
// from 0.3591 of the four-times rate. Delay: 3.3675 samples of that rate.
inline constexpr double second_stage[] = {
    0.036884628784675945, 0.13969503679291329, 0.2895448264767298,
    0.46689464484400034,  0.6611953735326003,  0.8770581954381028,
};

}  // namespace kv::aa
