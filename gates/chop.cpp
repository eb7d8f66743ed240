// kv_chop~, alias kv.chop~: chops a signal by a control signal. Where the
// control sample is above zero the input is scaled by `factor` (0, the
// default, mutes it); where it is zero, below zero or NaN the input passes
// bit for bit.

#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_chop {
    t_object x_obj;
    t_float factor;  // gain applied where the control is above zero
    t_float f;       // main signal inlet's scalar
};

t_class *chop_class;

// Both inputs of an index are read before its output is written: any of the
// three vectors may be the same memory. The product is formed for every
// sample and then selected, so that the loop has no branch and vectorises.
[[gnu::always_inline]] inline void chop_block(const t_sample *in, const t_sample *control,
                                              t_sample *out, int n, t_float factor) {
    for (int i = 0; i < n; i++) {
        const t_sample sample = in[i];
        const t_sample scaled = sample * factor;
        out[i] = control[i] > 0.0f ? scaled : sample;
    }
}

t_int *chop_perform(t_int *w) {
    t_chop *x = kv::record<t_chop>(w);
    const t_sample *in = kv::samples(w, 2);
    const t_sample *control = kv::samples(w, 3);
    t_sample *out = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    // The host stores a new factor only between two perform calls, so one read
    // gives every sample the value it would read itself.
    kv::run_widest<chop_block>(in, control, out, n, x->factor);
    return w + 6;
}

void chop_dsp(t_chop *x, t_signal **sp) {
    kv::add_perform<2, 1, kv::Channelwise::joined>(chop_perform, x, sp);
}

void *chop_new(t_floatarg factor) {
    t_chop *x = kv::new_record<t_chop>(chop_class);
    kv::signal_outlets(&x->x_obj, 1);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
    kv::float_inlets(&x->x_obj, &x->factor);
    x->f = 0;
    x->factor = kv::arg_or_default(factor, 0);
    return x;
}

}  // namespace

void chop_setup() {
    chop_class = kv::signal_class<t_chop>("kv_chop~", "kv.chop~", kv::as_new(chop_new), nullptr,
                                          kv::as_method(chop_dsp), A_DEFFLOAT);
}
