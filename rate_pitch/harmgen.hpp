// The Chebyshev-to-power-series conversion behind kv_harmgen~, kept apart so
// that its coefficient lists can be checked on their own.
#pragma once

#include <array>

#include "core/pd.hpp"

namespace kv {

// Coefficients 0 to 10: of T0 to T10 on the Chebyshev side, of x^0 to x^10 on
// the power-series side.
inline constexpr int harmgen_terms = 11;
using HarmgenCoefficients = std::array<t_float, harmgen_terms>;

// Writes into d the power series of c[0]/2 + c[1]·T1(x) + ... + c[10]·T10(x).
// Every intermediate entry is rounded to a float, so the result is the one a
// float implementation of the recurrence gives, bit for bit. c and d must be
// different arrays: d is cleared before c is read in full.
void cheb_to_poly(const HarmgenCoefficients &c, HarmgenCoefficients &d);

}  // namespace kv
