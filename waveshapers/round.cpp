// kv_round~: amplitude quantiser. Each sample moves toward zero to the nearest
// multiple of 1 / resolution, so the step around 0 is twice as wide as the
// others (with resolution 1, everything strictly between -1 and 1 becomes 0).

#include "core/classes.hpp"
#include "core/skeleton.hpp"

namespace {

struct t_round {
    t_object x_obj;
    t_float resolution;  // steps per unit amplitude; the step is 1 / resolution
    t_float f;           // main signal inlet's scalar
};

t_class *round_class;

// The product of two floats is exact in double and is truncated as it is:
// rounding it to float first would lift 0.7f * 10, just below 7, to 7. A
// product beyond the integer range saturates and a NaN one gives 0. A
// resolution of 0 or NaN has no grid and gives silence: 0/0 would put a NaN
// into the chain, and every filter after it would keep it.
inline t_sample round_shape(t_sample sample, double resolution, bool silent) {
    if (silent) return 0.0f;
    const double steps = kv::to_int32(static_cast<double>(sample) * resolution);
    return static_cast<t_sample>(steps / resolution);
}

t_int *round_perform(t_int *w) {
    t_round *x = kv::record<t_round>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    // The host stores a new resolution only between two perform calls, so one
    // read gives every sample the value it would read itself.
    const t_float resolution = x->resolution;
    const bool silent = !(resolution < 0.0f || resolution > 0.0f);
    for (int i = 0; i < n; i++) out[i] = round_shape(in[i], resolution, silent);
    return w + 5;
}

void round_dsp(t_round *x, t_signal **sp) {
    kv::add_perform<2>(round_perform, x, sp);
}

void *round_new(t_floatarg resolution) {
    t_round *x = kv::new_record<t_round>(round_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->resolution);
    x->f = 0;
    x->resolution = kv::arg_or_default(resolution, 1);
    return x;
}

}  // namespace

void round_setup() {
    round_class = kv::signal_class<t_round>("kv_round~", nullptr, kv::as_new(round_new), nullptr,
                                            kv::as_method(round_dsp), A_DEFFLOAT);
}
