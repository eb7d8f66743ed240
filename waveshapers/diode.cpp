// kv_diode~: a diode rectifier swept by one control, `mode`. From 0 to 3 the
// signal crossfades from dry through half-wave and full-wave rectification to
// silence; below 0 it passes, from 3 up it is silent. Every stage boundary is
// a crossfade, so `mode` can be swept while the patch plays.

#include <cmath>

#include "core/classes.hpp"
#include "core/skeleton.hpp"

namespace {

struct t_diode {
    t_object x_obj;
    t_float mode;  // 0 dry, 1 half-wave, 2 full-wave, 3 and up silent; below 0 dry
    t_float f;     // main signal inlet's scalar
};

t_class *diode_class;

// One sample through the stage that `mode` selects. The stages are tested
// from the bottom, each on its own lower bound, so a mode exactly on a
// boundary takes the higher stage, whose value there equals the lower stage's
// limit. Below 0, and for a NaN mode, which fails every ordered test, the
// sample is copied dry.
inline t_sample diode_shape(t_sample sample, t_float mode) {
    const double s = sample;
    const double half = sample > 0.0f ? s : 0.0;  // -0 and negatives give +0
    const double magnitude = std::fabs(s);
    if (mode >= 0.0f && mode < 1.0f) {
        const double m = mode;
        return static_cast<t_sample>((1.0 - m) * s + m * half);
    }
    if (mode >= 1.0f && mode < 2.0f) {
        // mode - 1 is exact in float over this range; the crossfade reads it as stored.
        const double t = mode - 1.0f;
        return static_cast<t_sample>(t * magnitude + (1.0 - t) * half);
    }
    if (mode >= 2.0f) {
        const double fade = mode < 3.0f ? static_cast<double>(mode) - 2.0 : 1.0;
        return static_cast<t_sample>(magnitude * (1.0 - fade));
    }
    return sample;
}

t_int *diode_perform(t_int *w) {
    t_diode *x = kv::record<t_diode>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    // The host stores a new mode only between two perform calls, so one read
    // gives every sample the value it would read itself.
    const t_float mode = x->mode;
    for (int i = 0; i < n; i++) out[i] = diode_shape(in[i], mode);
    return w + 5;
}

void diode_dsp(t_diode *x, t_signal **sp) {
    kv::add_perform<2>(diode_perform, x, sp);
}

void *diode_new(t_floatarg mode) {
    t_diode *x = kv::new_record<t_diode>(diode_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->mode);
    x->f = 0;
    x->mode = kv::arg_or_default(mode, 0);
    return x;
}

}  // namespace

void diode_setup() {
    diode_class = kv::signal_class<t_diode>("kv_diode~", nullptr, kv::as_new(diode_new), nullptr,
                                            kv::as_method(diode_dsp), A_DEFFLOAT);
}
