// kv_foldover~: drives the signal, with gain and offset, into the cubic
// 1.5v - 0.5v^3 and does not clip. Inside +-1 the cubic is a soft saturation
// that peaks at +-1 with slope 0; beyond, it turns back, crosses 0 at +-sqrt(3)
// and grows without bound with the opposite sign: more drive, more folding.
// "antialias 1" computes the same curve free of aliasing (core/antialias.hpp),
// 3.4 samples late.

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_foldover {
    t_object x_obj;
    t_float drive;  // gain minus 1: the input is multiplied by 1 + drive
    t_float bias;   // offset added to the amplified input before the cubic
    t_float f;      // main signal inlet's scalar
    kv::aa::Mode<2> aa;
};

t_class *foldover_class;

// The cubic of a driven sample. The driven value is rounded to float before
// it is cubed, and the cube is formed as ((0.5v)v)v, so that every build
// gives the same bits.
inline t_sample foldover_shape(t_sample sample, t_float gain, t_float bias) {
    const double v = static_cast<t_float>(static_cast<double>(sample) * gain + bias);
    return static_cast<t_sample>(1.5 * v - 0.5 * v * v * v);
}

[[gnu::always_inline]] inline void foldover_block(const t_sample *in, t_sample *out, int n,
                                                  t_float gain, t_float bias) {
    for (int i = 0; i < n; i++) out[i] = foldover_shape(in[i], gain, bias);
}

t_int *foldover_perform(t_int *w) {
    t_foldover *x = kv::record<t_foldover>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    // The gain is formed once per block and rounded to float, so every sample
    // of the block is driven by the same stored value.
    const t_float gain = static_cast<t_float>(static_cast<double>(x->drive) + 1.0);
    // The host stores a new bias only between two perform calls, so one read
    // gives every sample the value it would read itself.
    kv::run_widest<foldover_block>(in, out, n, gain, x->bias);
    return w + 5;
}

// The antialias mode: a cubic makes no harmonic above the third, which at
// twice the sample rate lies below its half for any input the base rate
// carries up to a third of its half, so the curve is computed plainly at
// that rate (its antiderivatives, growing as v^5, would cancel every digit
// under large drive or offset for nothing).
struct FoldoverCurve {
    static constexpr int order = 0;
    double gain, bias;
    double limit = kv::aa::wide_limit;
    double value(double x) const {
        const double v = x * gain + bias;
        return 1.5 * v - 0.5 * v * v * v;
    }
};

t_int *foldover_antialias_perform(t_int *w) {
    t_foldover *x = kv::record<t_foldover>(w);
    const t_float gain = static_cast<t_float>(static_cast<double>(x->drive) + 1.0);
    const t_float bias = x->bias;
    auto *channel = kv::channel_state<kv::aa::Channel<2>>(w, 5);
    kv::aa::run(x->aa, *channel, FoldoverCurve{gain, bias}, kv::samples(w, 2), kv::samples(w, 3),
                kv::length(w, 4), [gain, bias](const t_sample *in, t_sample *out, int n) {
                    kv::run_widest<foldover_block>(in, out, n, gain, bias);
                });
    return w + 6;
}

void foldover_dsp(t_foldover *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n))
        kv::add_perform<1, 1>(foldover_antialias_perform, x, sp, x->aa.channels);
    else
        kv::add_perform<1, 1, kv::Channelwise::joined>(foldover_perform, x, sp);
}

void *foldover_new(t_floatarg drive, t_floatarg bias) {
    t_foldover *x = kv::new_record<t_foldover>(foldover_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->drive, &x->bias);
    x->f = 0;
    x->drive = kv::arg_or_default(drive, 0);
    x->bias = kv::arg_or_default(bias, 0);
    x->aa.init();
    return x;
}

}  // namespace

void foldover_setup() {
    foldover_class =
        kv::signal_class<t_foldover>("kv_foldover~", nullptr, kv::as_new(foldover_new),
                                     kv::aa::free_routine<&t_foldover::aa>(),
                                     kv::as_method(foldover_dsp), A_DEFFLOAT, A_DEFFLOAT);
    kv::aa::add_message<&t_foldover::aa>(foldover_class);
}
