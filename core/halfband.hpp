// The elliptic half-band low-pass as two chains of first-order all-passes in
// z^-2, (a + z^-2) / (1 + a z^-2), one chain a sample later than the other:
// H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2. Its coefficients have a closed form
// for any transition width, through the elliptic nome: no iterative design,
// so a DSP method can make them from the signal's rate whenever it changes.
// The same coefficients serve a 2x oversampler (the half-band itself) and,
// rotated by a quarter of the sample rate, a 90-degree phase splitter.
#pragma once

namespace kv {

// The `count` coefficients of the half-band whose pass band ends `edge`
// below a quarter of the sample rate and whose stop band starts as far
// above it (`edge` a fraction of the rate, 0 < edge < 0.25), in rising
// order: the first, third, fifth... belong to the undelayed chain, the
// second, fourth... to the delayed one. Every coefficient lies in 0..1.
// The stop band's rejection, in dB, is about 5 (2 count + 1) log10(1/q) - 6
// for the nome q that `edge` gives.
void halfband_coefficients(double edge, int count, double *coefficients);

// The nome q = exp(-pi K'/K) of the half-band whose transition band is
// `edge` wide on each side of a quarter of the rate: k = tan^2(pi/4 - pi edge),
// K and K' the complete elliptic integrals of k and of its complement, each
// from the arithmetic-geometric mean.
double halfband_nome(double edge);

}  // namespace kv
