// kv_ustep~: a unit step against a threshold. At or above the threshold the
// output is 1; below it (or not comparable with it, NaN on either side) the
// output is 0 in mode 0 and the input itself in mode 1. "antialias 1"
// computes the same step free of aliasing (core/antialias.hpp).

#include <limits>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/mode.hpp"
#include "core/piecewise.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_ustep {
    t_object x_obj;
    t_float mode;       // integer part 0: step from 0 to 1; 1: input below, 1 above
    t_float threshold;  // lowest level that gives 1
    t_float f;          // main signal inlet's scalar
    kv::aa::Mode<2> aa;
};

t_class *ustep_class;

constexpr t_sample unit_step(t_sample sample, t_float threshold, bool pass_below) {
    const t_sample below = pass_below ? sample : 0.0f;
    return sample >= threshold ? 1.0f : below;
}

// Each input sample is read before its output: the vectors may be one.
[[gnu::always_inline]] inline void ustep_block(const t_sample *in, t_sample *out, int n,
                                               t_float threshold, bool pass_below) {
    for (int i = 0; i < n; i++) out[i] = unit_step(in[i], threshold, pass_below);
}

t_int *ustep_perform(t_int *w) {
    t_ustep *x = kv::record<t_ustep>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    const bool pass_below = kv::mode_one(x->mode);
    // The host stores a new threshold only between two perform calls, so one
    // read gives every sample the value it would read itself.
    kv::run_widest<ustep_block>(in, out, n, x->threshold, pass_below);
    return w + 5;
}

// The antialias mode's curve, linear on either side of the threshold. In
// mode 0 the step has no straight part to pass beside it (slope 0): the
// residual is the step itself, 0 below and 1 at or above, so a signal that
// stays below comes out silent. In mode 1 the input passes below (slope 1)
// and the residual is 1 - s at or above, 0 below. The mode is the block's,
// as in the plain routine (any integer part of 1 or more is mode 1). A NaN
// threshold puts every sample below it: its edge moves to infinity.
struct StepCurve {
    static constexpr int order = 2;
    static constexpr double limit = 1e6;  // the step is flat or a line beyond
    double slope;
    kv::Piecewise<2> pieces;

    StepCurve(t_float threshold, bool pass_below)
        : slope(pass_below ? 1.0 : 0.0),
          pieces({threshold == threshold ? double{threshold}
                                         : std::numeric_limits<double>::infinity()},
                 {0.0, 1.0}, {0.0, -slope}) {}

    double residual(double s) const { return pieces.value(s); }
    double first(double s) const { return pieces.first(s); }
    double second(double s) const { return pieces.second(s); }
};

t_int *ustep_antialias_perform(t_int *w) {
    t_ustep *x = kv::record<t_ustep>(w);
    const t_float threshold = x->threshold;
    const bool pass_below = kv::mode_one(x->mode);
    auto *channel = kv::channel_state<kv::aa::Channel<2>>(w, 5);
    kv::aa::run(x->aa, *channel, StepCurve(threshold, pass_below), kv::samples(w, 2),
                kv::samples(w, 3), kv::length(w, 4),
                [threshold, pass_below](const t_sample *in, t_sample *out, int n) {
                    kv::run_widest<ustep_block>(in, out, n, threshold, pass_below);
                });
    return w + 6;
}

void ustep_dsp(t_ustep *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n))
        kv::add_perform<1, 1>(ustep_antialias_perform, x, sp, x->aa.channels);
    else
        kv::add_perform<1, 1, kv::Channelwise::joined>(ustep_perform, x, sp);
}

void *ustep_new(t_floatarg mode, t_floatarg threshold) {
    t_ustep *x = kv::new_record<t_ustep>(ustep_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->mode, &x->threshold);
    x->f = 0;
    x->mode = kv::creation_mode(mode);
    x->threshold = kv::arg_or_default(threshold, 0.5f);
    x->aa.init();
    return x;
}

}  // namespace

void ustep_setup() {
    ustep_class = kv::signal_class<t_ustep>("kv_ustep~", nullptr, kv::as_new(ustep_new),
                                            kv::aa::free_routine<&t_ustep::aa>(),
                                            kv::as_method(ustep_dsp), A_DEFFLOAT, A_DEFFLOAT);
    kv::aa::add_message<&t_ustep::aa>(ustep_class);
}
