// The antiderivatives of a piecewise-linear residual: each is the integral
// of the one before, continuous across every edge, and 0 at 0.

#include "core/piecewise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A fold at -1 and 1, the same with its bounds swapped (an empty middle
// piece), a step with its edge below 0, a gate whose upper edge is open,
// and bounds far from 0.
struct Shape {
    const char *what;
    kv::Piecewise<3> curve;
    double from, to;  // a range to integrate over, crossing the edges
};

const Shape shapes[] = {
    {"fold at -1 and 1", {{-1.0, 1.0}, {-2.0, 0.0, 2.0}, {-2.0, 0.0, -2.0}}, -3.0, 3.0},
    {"fold with swapped bounds", {{1.0, 1.0}, {2.0, 0.0, -2.0}, {-2.0, 0.0, -2.0}}, -3.0, 3.0},
    {"step below 0", {{-0.5, -0.25}, {0.0, 1.0, 1.0}, {-1.0, -1.0, -1.0}}, -2.0, 2.0},
    {"open upper edge", {{0.5, inf}, {0.0, 0.0, 7.0}, {0.0, -1.0, 7.0}}, -1.0, 2.0},
    {"both edges above 0", {{0.25, 0.75}, {0.5, -1.0, 3.0}, {0.0, 2.0, -1.0}}, -1.0, 2.0},
};

// Simpson's rule over [from, to], splitting at the edges, against the
// difference of the antiderivative.
template <class F>
double integral(F f, double from, double to) {
    constexpr int steps = 2000;
    const double h = (to - from) / steps;
    double sum = f(from) + f(to);
    for (int k = 1; k < steps; k++) sum += f(from + k * h) * (k % 2 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

TEST(Piecewise, EachAntiderivativeIntegratesTheOneBefore) {
    for (const auto &shape : shapes) {
        const auto &c = shape.curve;
        // Between consecutive breakpoints the integrand is smooth, so the
        // rule is exact up to rounding for these polynomials.
        double points[4] = {shape.from, 0, 0, shape.to};
        int m = 1;
        for (double e : c.edge)
            if (e > shape.from && e < shape.to) points[m++] = e;
        points[m++] = shape.to;
        for (int k = 0; k + 1 < m; k++) {
            const double lo = points[k], hi = points[k + 1];
            if (!(hi > lo)) continue;
            // Away from the edges by a hair, so that each piece is evaluated
            // on its own side.
            const double a = lo + 1e-12, z = hi - 1e-12;
            EXPECT_NEAR(c.first(z) - c.first(a),
                        integral([&](double s) { return c.value(s); }, a, z), 1e-9)
                << shape.what << " on [" << lo << ", " << hi << "]";
            EXPECT_NEAR(c.second(z) - c.second(a),
                        integral([&](double s) { return c.first(s); }, a, z), 1e-9)
                << shape.what << " on [" << lo << ", " << hi << "]";
        }
    }
}

TEST(Piecewise, AntiderivativesAreContinuousAtEveryEdgeAndZeroAtZero) {
    for (const auto &shape : shapes) {
        const auto &c = shape.curve;
        EXPECT_EQ(c.first(0.0), 0.0) << shape.what;
        EXPECT_EQ(c.second(0.0), 0.0) << shape.what;
        for (double e : c.edge) {
            if (!std::isfinite(e)) continue;
            const double below = std::nextafter(e, -inf);
            EXPECT_NEAR(c.first(below), c.first(e), 1e-12) << shape.what << " at " << e;
            EXPECT_NEAR(c.second(below), c.second(e), 1e-12) << shape.what << " at " << e;
        }
    }
}

// A window 1e30 wide: the pieces near 0 carry no constant of its size, so
// nearby samples keep their differences.
TEST(Piecewise, FarEdgesLeaveThePiecesNearZeroExact) {
    const kv::Piecewise<3> far{{-1e30, 1e30}, {-2e30, 0.0, 2e30}, {-2.0, 0.0, -2.0}};
    EXPECT_EQ(far.first(0.5), 0.0);
    EXPECT_EQ(far.second(0.5), 0.0);
    const kv::Piecewise<2> step{{-1e30}, {0.0, 1.0}, {-1.0, -1.0}};
    EXPECT_EQ(step.first(0.5) - step.first(0.25), 0.25 - (0.125 - 0.03125));
}

}  // namespace
