// kv_diode~: a diode rectifier swept by one control, `mode`. From 0 to 3 the
// signal crossfades from dry through half-wave and full-wave rectification to
// silence; below 0 it passes, from 3 up it is silent. Every stage boundary is
// a crossfade, so `mode` can be swept while the patch plays.

#include <cmath>

#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_diode {
    t_object x_obj;
    t_float mode;  // 0 dry, 1 half-wave, 2 full-wave, 3 and up silent; below 0 dry
    t_float f;     // main signal inlet's scalar
};

t_class *diode_class;

// The three crossfades, one per stage, each in double and rounded once. The
// half-wave value is the sample where it is above 0 and +0 elsewhere (-0
// included). Each is computed whole for every sample, both sides of the
// half-wave test included, so that a block's loop has no branch.
inline t_sample half_wave_fade(t_sample sample, double m) {
    const double s = sample;
    const double half = sample > 0.0f ? s : 0.0;
    return static_cast<t_sample>((1.0 - m) * s + m * half);
}

inline t_sample full_wave_fade(t_sample sample, double t) {
    const double s = sample;
    const double half = sample > 0.0f ? s : 0.0;
    return static_cast<t_sample>(t * std::fabs(s) + (1.0 - t) * half);
}

inline t_sample silence_fade(t_sample sample, double fade) {
    return static_cast<t_sample>(std::fabs(static_cast<double>(sample)) * (1.0 - fade));
}

// The stage depends on the mode alone, so it is chosen once for the block.
// The stages are tested from the bottom, each on its own lower bound, so a
// mode exactly on a boundary takes the higher stage, whose value there equals
// the lower stage's limit. Below 0, and for a NaN mode, which fails every
// ordered test, the block is copied dry.
[[gnu::always_inline]] inline void diode_block(const t_sample *in, t_sample *out, int n,
                                               t_float mode) {
    if (mode >= 0.0f && mode < 1.0f) {
        const double m = mode;
        for (int i = 0; i < n; i++) out[i] = half_wave_fade(in[i], m);
    } else if (mode >= 1.0f && mode < 2.0f) {
        // mode - 1 is exact in float over this range; the crossfade reads it as stored.
        const double t = mode - 1.0f;
        for (int i = 0; i < n; i++) out[i] = full_wave_fade(in[i], t);
    } else if (mode >= 2.0f) {
        // From 3 up the fade is complete: |s| * 0, which is 0 for every finite sample.
        const double fade = mode < 3.0f ? static_cast<double>(mode) - 2.0 : 1.0;
        for (int i = 0; i < n; i++) out[i] = silence_fade(in[i], fade);
    } else {
        for (int i = 0; i < n; i++) out[i] = in[i];
    }
}

t_int *diode_perform(t_int *w) {
    t_diode *x = kv::record<t_diode>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    // The host stores a new mode only between two perform calls, so one read
    // gives every sample the value it would read itself.
    kv::run_widest<diode_block>(in, out, n, x->mode);
    return w + 5;
}

void diode_dsp(t_diode *x, t_signal **sp) {
    kv::add_perform<1, 1, kv::Channelwise::joined>(diode_perform, x, sp);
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
