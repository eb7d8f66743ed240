// Measurements shared by the perform-level and the real-host tests, for
// outputs that are known only to a few digits or by their spectrum.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "tests/signals.hpp"

namespace measure {

// The amplitude of the component of `cycles` periods per sample in
// signal[start, start + count). Exact for every component that completes a
// whole number of periods in the window, so choose the window to fit them all.
inline double level(const signals::Signal &signal, std::size_t start, std::size_t count,
                    double cycles) {
    std::complex<double> sum = 0;
    for (std::size_t t = 0; t < count; t++)
        sum += static_cast<double>(signal.at(start + t)) *
               std::polar(1.0, -2 * std::numbers::pi * cycles * static_cast<double>(t));
    return 2 * std::abs(sum) / static_cast<double>(count);
}

// `actual` rounds to `given`, a decimal written with as many places as are
// known ("-0.0000397", "0.64", "8.11e-06").
inline ::testing::AssertionResult to_digits(double actual, const char *given) {
    char *end = nullptr;
    const double value = std::strtod(given, &end);
    const char *point = std::strchr(given, '.');
    const char *exponent = std::strpbrk(given, "eE");
    const char *digits_end = exponent ? exponent : end;
    const int places = point && point < digits_end ? static_cast<int>(digits_end - point - 1) : 0;
    const int scale = exponent ? std::atoi(exponent + 1) : 0;
    const double half_unit = 0.5 * std::pow(10.0, scale - places);
    if (std::fabs(actual - value) <= half_unit) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << given << " to its digits";
}

}  // namespace measure
