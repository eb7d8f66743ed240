// kv_diode~: a diode rectifier swept by one control, `mode`. From 0 to 3 the
// signal crossfades from dry through half-wave and full-wave rectification to
// silence; below 0 it passes, from 3 up it is silent. Every stage boundary is
// a crossfade, so `mode` can be swept while the patch plays. "antialias 1"
// computes the same curve free of aliasing (core/antialias.hpp), 3.4 samples
// late.

#include <algorithm>
#include <cmath>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_diode {
    t_object x_obj;
    t_float mode;  // 0 dry, 1 half-wave, 2 full-wave, 3 and up silent; below 0 dry
    t_float f;     // main signal inlet's scalar
    kv::aa::Mode<2> aa;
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

// The antialias mode: every stage is a corner at 0 between two lines, whose
// slopes above and below 0 the stages give, tested as diode_block tests
// them. Up to 2 the slope below falls from 1 to -1 (half-wave, then full-wave),
// from 2 on both fall to 0.
kv::aa::Kink diode_kink(t_float mode) {
    const double m = mode;
    if (mode >= 0.0f && mode < 2.0f) return kv::aa::Kink::of_slopes(1, 1 - m);
    if (mode >= 2.0f) {
        const double left = 1 - std::min(m - 2, 1.0);
        return kv::aa::Kink::of_slopes(left, -left);
    }
    return kv::aa::Kink::of_slopes(1, 1);
}

t_int *diode_antialias_perform(t_int *w) {
    t_diode *x = kv::record<t_diode>(w);
    const t_float mode = x->mode;
    auto *channel = kv::channel_state<kv::aa::Channel<2>>(w, 5);
    kv::aa::run(x->aa, *channel, diode_kink(mode), kv::samples(w, 2), kv::samples(w, 3),
                kv::length(w, 4), [mode](const t_sample *in, t_sample *out, int n) {
                    kv::run_widest<diode_block>(in, out, n, mode);
                });
    return w + 6;
}

void diode_dsp(t_diode *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n))
        kv::add_perform<1, 1>(diode_antialias_perform, x, sp, x->aa.channels);
    else
        kv::add_perform<1, 1, kv::Channelwise::joined>(diode_perform, x, sp);
}

void *diode_new(t_floatarg mode) {
    t_diode *x = kv::new_record<t_diode>(diode_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->mode);
    x->f = 0;
    x->mode = kv::arg_or_default(mode, 0);
    x->aa.init();
    return x;
}

}  // namespace

void diode_setup() {
    diode_class = kv::signal_class<t_diode>("kv_diode~", nullptr, kv::as_new(diode_new),
                                            kv::aa::free_routine<&t_diode::aa>(),
                                            kv::as_method(diode_dsp), A_DEFFLOAT);
    kv::aa::add_message<&t_diode::aa>(diode_class);
}
