// kv_foldback~: fold-back distortion. A sample that leaves the window between
// `low` and `high` is mirrored back once at the bound it crossed, so overshoot
// becomes its reflection instead of being clipped. A sample that overshoots by
// more than the window's width lands beyond the other bound and stays there.
// "antialias 1" computes the same fold free of aliasing (core/antialias.hpp).

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/piecewise.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_foldback {
    t_object x_obj;
    t_float low;   // lower mirror; not ordered against `high`
    t_float high;  // upper mirror
    t_float f;     // main signal inlet's scalar
    kv::aa::Mode<2> aa;
};

t_class *foldback_class;

// The lower bound is tested first and the upper one only where the sample is
// not below it, which is what decides the outcome when the bounds are
// swapped. The mirror image is formed as s - 2(s - bound), in double; a
// sample inside the window is copied. Both mirror images are formed for every
// sample and then selected, so that the loop has no branch and vectorises.
inline t_sample foldback_shape(t_sample sample, t_float low, t_float high) {
    const double s = sample;
    const t_sample below = static_cast<t_sample>(s - 2.0 * (s - low));
    const t_sample above = static_cast<t_sample>(s - 2.0 * (s - high));
    return sample < low ? below : (sample > high ? above : sample);
}

[[gnu::always_inline]] inline void foldback_block(const t_sample *in, t_sample *out, int n,
                                                  t_float low, t_float high) {
    for (int i = 0; i < n; i++) out[i] = foldback_shape(in[i], low, high);
}

t_int *foldback_perform(t_int *w) {
    t_foldback *x = kv::record<t_foldback>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    // The host stores new bounds only between two perform calls, so one read
    // gives every sample the values it would read itself.
    kv::run_widest<foldback_block>(in, out, n, x->low, x->high);
    return w + 5;
}

// The antialias mode's curve. The residual, fold minus input, is 2(low - s)
// below the lower bound, 2(high - s) above the upper one and 0 between. The
// upper piece starts where the plain routine's second test takes over: at
// `high`, or at `low` itself when the bounds are swapped (every sample not
// below `low` is then above `high`), so the middle piece is empty and the
// curve jumps at `low`. A NaN bound never folds: its edge moves to infinity.
struct FoldbackCurve {
    static constexpr int order = 2;
    kv::Piecewise<3> pieces;
    double limit;  // beyond, the fold is a line: inputs are held there

    static kv::Piecewise<3> fold(double low, double high) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double lower = low == low ? low : -inf;
        const double upper = std::max(lower, high == high ? high : inf);
        return {{lower, upper}, {2.0 * low, 0.0, 2.0 * high}, {-2.0, 0.0, -2.0}};
    }

    FoldbackCurve(t_float low, t_float high)
        : pieces(fold(low, high)),
          limit(1e6 + 4.0 * std::fmax(std::fabs(double{low}), std::fabs(double{high}))) {}

    double residual(double s) const { return pieces.value(s); }
    double first(double s) const { return pieces.first(s); }
    double second(double s) const { return pieces.second(s); }
};

t_int *foldback_antialias_perform(t_int *w) {
    t_foldback *x = kv::record<t_foldback>(w);
    const t_float low = x->low, high = x->high;
    auto *channel = kv::channel_state<kv::aa::Channel<2>>(w, 5);
    kv::aa::run(x->aa, *channel, FoldbackCurve(low, high), kv::samples(w, 2), kv::samples(w, 3),
                kv::length(w, 4), [low, high](const t_sample *in, t_sample *out, int n) {
                    kv::run_widest<foldback_block>(in, out, n, low, high);
                });
    return w + 6;
}

void foldback_dsp(t_foldback *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n))
        kv::add_perform<1, 1>(foldback_antialias_perform, x, sp, x->aa.channels);
    else
        kv::add_perform<1, 1, kv::Channelwise::joined>(foldback_perform, x, sp);
}

void *foldback_new(t_floatarg low, t_floatarg high) {
    t_foldback *x = kv::new_record<t_foldback>(foldback_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->low, &x->high);
    x->f = 0;
    x->low = kv::arg_or_default(low, -1);
    x->high = kv::arg_or_default(high, 1);
    x->aa.init();
    return x;
}

}  // namespace

void foldback_setup() {
    foldback_class =
        kv::signal_class<t_foldback>("kv_foldback~", nullptr, kv::as_new(foldback_new),
                                     kv::aa::free_routine<&t_foldback::aa>(),
                                     kv::as_method(foldback_dsp), A_DEFFLOAT, A_DEFFLOAT);
    kv::aa::add_message<&t_foldback::aa>(foldback_class);
}
