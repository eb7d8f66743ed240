// The half-band's coefficients in closed form (core/halfband.hpp): the
// elliptic filter's pole positions from the theta functions of its nome.

#include "core/halfband.hpp"

#include <cmath>
#include <numbers>

namespace kv {

namespace {

constexpr double pi = std::numbers::pi;

// The arithmetic-geometric mean of a and b: it doubles its correct digits
// every step, so a handful of steps reach double precision.
double agm(double a, double b) {
    for (int step = 0; step < 40 && std::fabs(a - b) > 1e-16 * a; step++) {
        const double mean = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = mean;
    }
    return 0.5 * (a + b);
}

// Terms of the theta series: q^(j^2) falls so fast (q is below 0.4 for any
// edge above 1e-7 of the rate) that ten terms are far past double precision.
constexpr int theta_terms = 10;

}  // namespace

double halfband_nome(double edge) {
    const double root_k = std::tan(pi / 4 - pi * edge);
    const double k = root_k * root_k;
    const double complement = std::sqrt((1 - k) * (1 + k));
    // K'/K = agm(1, k') / agm(1, k), since K(m) = pi / (2 agm(1, m')).
    return std::exp(-pi * agm(1.0, complement) / agm(1.0, k));
}

void halfband_coefficients(double edge, int count, double *coefficients) {
    const double root_k = std::tan(pi / 4 - pi * edge);
    const double k = root_k * root_k;
    const double q = halfband_nome(edge);
    const int order = 2 * count + 1;
    for (int i = 1; i <= count; i++) {
        // The pole's position as the elliptic sine at i / order of the
        // period, from the ratio of two theta series.
        double numerator = 0, denominator = 0;
        for (int j = 0; j < theta_terms; j++) {
            const double sign = j % 2 == 0 ? 1.0 : -1.0;
            numerator += sign * std::pow(q, j * (j + 1)) * std::sin((2 * j + 1) * i * pi / order);
            if (j > 0) denominator += sign * std::pow(q, j * j) * std::cos(2 * j * i * pi / order);
        }
        const double w = 2 * std::pow(q, 0.25) * numerator / (1 + 2 * denominator);
        const double ww = w * w;
        const double x = std::sqrt((1 - ww * k) * (1 - ww / k)) / (1 + ww);
        coefficients[i - 1] = (1 - x) / (1 + x);
    }
}

}  // namespace kv
