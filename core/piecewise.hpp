// A curve's residual that is linear piece by piece, with its first and
// second antiderivatives: what the antiderivative anti-aliasing needs of a
// fold, a gate or a step. The residual is a + b*s on each piece; its
// antiderivatives are polynomials per piece whose constants are fixed once,
// when the parameters are, so that both stay continuous across every edge.
#pragma once

#include <cstddef>

namespace kv {

// N pieces split at N - 1 edges in ascending order; a sample on an edge
// belongs to the piece above it. An edge of -inf leaves the piece below it
// empty, one of +inf the piece above it (a bound a curve does not have, or a
// NaN parameter mapped there); equal edges leave an empty piece between
// them, across which the antiderivatives simply carry on.
//
// Both antiderivatives are 0 at s = 0, and the constants are carried outward
// from the piece that holds 0. So the pieces a quiet signal visits have
// small constants whatever the far edges are: a bound at 1e30 puts 1e60
// into pieces beyond it only, where a signal then is as large itself.
// Otherwise the divided differences of nearby samples would subtract huge
// equal constants and keep only their rounding error.
template <std::size_t N>
struct Piecewise {
    static_assert(N >= 1);
    double edge[N > 1 ? N - 1 : 1];
    double a[N], b[N];    // residual a + b*s on each piece
    double c1[N], c2[N];  // first: a*s + b*s^2/2 + c1; second: a*s^2/2 + b*s^3/6 + c1*s + c2

    Piecewise(const double (&edges)[N > 1 ? N - 1 : 1], const double (&offsets)[N],
              const double (&slopes)[N]) {
        for (std::size_t k = 0; k + 1 < N; k++) edge[k] = edges[k];
        for (std::size_t i = 0; i < N; i++) {
            a[i] = offsets[i];
            b[i] = slopes[i];
            c1[i] = 0.0;
            c2[i] = 0.0;
        }
        const std::size_t home = piece(0.0);
        // Beyond an infinite edge the constants come out as inf or NaN: those
        // pieces hold no finite sample, so nothing reads them.
        for (std::size_t i = home + 1; i < N; i++) join(i, i - 1, edge[i - 1]);
        for (std::size_t i = home; i-- > 0;) join(i, i + 1, edge[i]);
    }

    std::size_t piece(double s) const {
        std::size_t i = 0;
        for (std::size_t k = 0; k + 1 < N; k++) i += s >= edge[k] ? 1 : 0;
        return i;
    }

    // The coefficients of the piece that holds s, chosen by selects rather
    // than by an index: no branch and no dependent load for a signal that
    // keeps crossing the edges.
    struct Coefficients {
        double a, b, c1, c2;
    };
    Coefficients at(double s) const {
        Coefficients k{a[0], b[0], c1[0], c2[0]};
        for (std::size_t e = 0; e + 1 < N; e++) {
            const bool up = s >= edge[e];
            k.a = up ? a[e + 1] : k.a;
            k.b = up ? b[e + 1] : k.b;
            k.c1 = up ? c1[e + 1] : k.c1;
            k.c2 = up ? c2[e + 1] : k.c2;
        }
        return k;
    }

    double value(double s) const {
        const Coefficients k = at(s);
        return k.a + k.b * s;
    }
    double first(double s) const {
        const Coefficients k = at(s);
        return (k.a + 0.5 * k.b * s) * s + k.c1;
    }
    double second(double s) const {
        const Coefficients k = at(s);
        return ((0.5 * k.a + (1.0 / 6.0) * k.b * s) * s + k.c1) * s + k.c2;
    }

private:
    double own_first(std::size_t i, double s) const { return (a[i] + 0.5 * b[i] * s) * s; }
    double own_second(std::size_t i, double s) const {
        return (0.5 * a[i] + (1.0 / 6.0) * b[i] * s) * s * s;
    }

    // Piece i takes its constants from its neighbour j, where they meet at e.
    void join(std::size_t i, std::size_t j, double e) {
        c1[i] = own_first(j, e) + c1[j] - own_first(i, e);
        c2[i] = own_second(j, e) + c1[j] * e + c2[j] - (own_second(i, e) + c1[i] * e);
    }
};

}  // namespace kv
