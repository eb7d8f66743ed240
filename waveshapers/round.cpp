// kv_round~: amplitude quantiser. Each sample moves toward zero to the nearest
// multiple of 1 / resolution, so the step around 0 is twice as wide as the
// others (with resolution 1, everything strictly between -1 and 1 becomes 0).
// "antialias 1" computes the same staircase free of aliasing
// (core/antialias.hpp).

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_round {
    t_object x_obj;
    t_float resolution;  // steps per unit amplitude; the step is 1 / resolution
    t_float f;           // main signal inlet's scalar
    kv::aa::Mode<4> aa;
};

t_class *round_class;

// The product of two floats is exact in double and is truncated as it is:
// rounding it to float first would lift 0.7f * 10, just below 7, to 7. A
// product beyond the integer range saturates and a NaN one gives 0.
inline t_sample round_shape(t_sample sample, double resolution) {
    const double steps = kv::widened(kv::to_int32(static_cast<double>(sample) * resolution));
    return static_cast<t_sample>(steps / resolution);
}

// The same for a product known to lie within +-2^24: the step count needs no
// saturation and is exactly a float, so the quotient may be a float division.
// For floats a and b, the double quotient rounded to float is the float
// quotient itself: a double holds more than twice a float's 24 bits plus
// two, so rounding twice never differs from rounding once. Subnormal
// quotients agree too, with or without flushing, as both divisions round to
// the same value first.
//
// The AVX2 build truncates in floating point (SSE4.1 has the instruction),
// where a product in (-1, 0) truncates to -0: adding +0 makes that step +0.
// (The integer conversion would not do there either: GCC folds it and its
// widening back into that same truncation.) The baseline build converts to
// an integer, which has no sign of zero, and widens it so that no compiler
// folds the two into a truncation that keeps -0 (GCC does on 64-bit ARM).
template <bool truncate_in_floating_point>
inline t_sample round_small(t_sample sample, double resolution, t_float resolution_float) {
    if constexpr (truncate_in_floating_point) {
        const double steps = std::trunc(static_cast<double>(sample) * resolution) + 0.0;
        return static_cast<t_float>(steps) / resolution_float;
    } else {
        const auto steps = static_cast<std::int32_t>(static_cast<double>(sample) * resolution);
        return static_cast<t_float>(kv::widened(steps)) / resolution_float;
    }
}

// The largest sample magnitude whose product with `magnitude` (finite, above
// 0), in double, lies below 2^24. The product grows with the sample, so every
// smaller magnitude stays below too; the first candidate is at most a step or
// two too high.
t_float small_sample_limit(double magnitude) {
    constexpr double exactly_float = 16777216.0;  // 2^24: integers up to here are floats
    const double quotient = exactly_float / magnitude;
    const double largest = std::numeric_limits<t_float>::max();
    t_float limit = static_cast<t_float>(quotient < largest ? quotient : largest);
    while (limit > 0.0f && static_cast<double>(limit) * magnitude >= exactly_float)
        limit = std::nextafter(limit, t_float{0});
    return limit;
}

// Every sample of a block at most `limit` in magnitude (a NaN fails the test).
[[gnu::always_inline]] inline bool all_within(const t_sample *in, int n, t_float limit) {
    int outside = 0;
    for (int i = 0; i < n; i++) outside |= !(std::fabs(in[i]) <= limit);
    return outside == 0;
}

// A resolution of 0 or NaN has no grid and gives silence: 0/0 would put a NaN
// into the chain, and every filter after it would keep it. Otherwise a block
// whose products all stay within +-2^24, as they do for any resolution a
// patch uses on a signal within full scale, takes the float division; any
// other block, and every block at an infinite resolution, the general one.
template <bool truncate_in_floating_point>
[[gnu::always_inline]] inline void round_block(const t_sample *in, t_sample *out, int n,
                                               t_float resolution) {
    if (!(resolution < 0.0f || resolution > 0.0f)) {
        for (int i = 0; i < n; i++) out[i] = 0.0f;
        return;
    }
    const double r = resolution;
    const double magnitude = std::fabs(r);
    if (magnitude < std::numeric_limits<double>::infinity() &&
        all_within(in, n, small_sample_limit(magnitude))) {
        for (int i = 0; i < n; i++)
            out[i] = round_small<truncate_in_floating_point>(in[i], r, resolution);
    } else {
        for (int i = 0; i < n; i++) out[i] = round_shape(in[i], r);
    }
}

t_int *round_perform(t_int *w) {
    t_round *x = kv::record<t_round>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    // The host stores a new resolution only between two perform calls, so one
    // read gives every sample the value it would read itself.
    kv::run_widest<round_block<true>, round_block<false>>(in, out, n, x->resolution);
    return w + 5;
}

// The antialias mode's curve: the staircase itself (no straight part
// passes beside it, slope 0: a coarse staircase, silent up to its first
// step, must stay silent there) and its two antiderivatives. With
// q = 1 / |resolution|, k whole steps below |s| and u the rest
// (|s| = k q + u), the curve is k q for s >= 0 and odd, so the first
// antiderivative is even and the second odd. Over whole steps j < k the
// first gains j q^2 per step and the second q^3 j^2 / 2; summed:
//     first  = q^2 k (k - 1) / 2 + k q u
//     second = q^3 (k - 1) k (2k - 1) / 12 + q^2 k (k - 1) u / 2 + k q u^2 / 2
// both continuous where u reaches q and k goes up by one. The count stops at
// 2^31 - 1 as the plain routine's does: from there the curve is flat and u
// grows without bound, which the same forms give. A resolution of 0, NaN
// or infinity has no steps and is silent, as the plain routine is, and so
// is one of 1e20 or more, whose staircase ends below 2.2e-11 (-213 dB):
// its antiderivatives would be too small for the state's settling, which
// takes values below 2^-100 for 0.
struct StaircaseCurve {
    static constexpr int order = 2;
    static constexpr double slope = 0.0;
    static constexpr double most_steps = 2147483647.0;
    double resolution;  // |resolution|, or 0 for no steps
    double step;        // q
    double limit;
    double q2_2, q3_12;  // q^2 / 2, q^3 / 12

    static double steps_per_unit(t_float r) {
        const double magnitude = std::fabs(double{r});
        return magnitude > 0.0 && magnitude < 1e20 ? magnitude : 0.0;
    }

    explicit StaircaseCurve(t_float r)
        : resolution(steps_per_unit(r)), step(resolution > 0.0 ? 1.0 / resolution : 0.0),
          limit(resolution > 0.0 ? std::fmin(2.0 * most_steps * step + 1e6, kv::aa::wide_limit)
                                 : kv::aa::wide_limit),
          q2_2(0.5 * step * step), q3_12(step * step * step / 12.0) {}

    // The whole steps k below a magnitude. The rest, |s| - k q, may come out
    // a rounding below 0 or above q, where the forms still join.
    double steps_below(double magnitude) const {
        const double k = std::floor(magnitude * resolution);
        return k < most_steps ? k : most_steps;  // a select, where fmin would not vectorise
    }

    double residual(double s) const {
        const double level = steps_below(std::fabs(s)) * step;
        return s < 0 ? -level : level;
    }
    double first(double s) const {
        const double a = std::fabs(s);
        const double k = steps_below(a);
        const double u = a - k * step;
        return k * ((k - 1.0) * q2_2 + step * u);
    }
    // Without branches: the pass over a stretch vectorises.
    double second(double s) const {
        const double a = std::fabs(s);
        const double k = steps_below(a);
        const double u = a - k * step;
        const double magnitude =
            k * ((k - 1.0) * ((2.0 * k - 1.0) * q3_12 + q2_2 * u) + 0.5 * step * u * u);
        return s < 0 ? -magnitude : magnitude;
    }
};

t_int *round_antialias_perform(t_int *w) {
    t_round *x = kv::record<t_round>(w);
    const t_float resolution = x->resolution;
    auto *channel = kv::channel_state<kv::aa::Channel<4>>(w, 5);
    kv::aa::run(x->aa, *channel, StaircaseCurve(resolution), kv::samples(w, 2), kv::samples(w, 3),
                kv::length(w, 4), [resolution](const t_sample *in, t_sample *out, int n) {
                    kv::run_widest<round_block<true>, round_block<false>>(in, out, n, resolution);
                });
    return w + 6;
}

void round_dsp(t_round *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n))
        kv::add_perform<1, 1>(round_antialias_perform, x, sp, x->aa.channels);
    else
        kv::add_perform<1, 1, kv::Channelwise::joined>(round_perform, x, sp);
}

void *round_new(t_floatarg resolution) {
    t_round *x = kv::new_record<t_round>(round_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->resolution);
    x->f = 0;
    x->resolution = kv::arg_or_default(resolution, 1);
    x->aa.init();
    return x;
}

}  // namespace

void round_setup() {
    round_class = kv::signal_class<t_round>("kv_round~", nullptr, kv::as_new(round_new),
                                            kv::aa::free_routine<&t_round::aa>(),
                                            kv::as_method(round_dsp), A_DEFFLOAT);
    kv::aa::add_message<&t_round::aa>(round_class);
}
