// kv_foldover~: drives the signal, with gain and offset, into the cubic
// 1.5v - 0.5v^3 and does not clip. Inside +-1 the cubic is a soft saturation
// that peaks at +-1 with slope 0; beyond, it turns back, crosses 0 at +-sqrt(3)
// and grows without bound with the opposite sign: more drive, more folding.

#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_foldover {
    t_object x_obj;
    t_float drive;  // gain minus 1: the input is multiplied by 1 + drive
    t_float bias;   // offset added to the amplified input before the cubic
    t_float f;      // main signal inlet's scalar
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

void foldover_dsp(t_foldover *x, t_signal **sp) {
    kv::add_perform<1, 1, kv::Channelwise::joined>(foldover_perform, x, sp);
}

void *foldover_new(t_floatarg drive, t_floatarg bias) {
    t_foldover *x = kv::new_record<t_foldover>(foldover_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->drive, &x->bias);
    x->f = 0;
    x->drive = kv::arg_or_default(drive, 0);
    x->bias = kv::arg_or_default(bias, 0);
    return x;
}

}  // namespace

void foldover_setup() {
    foldover_class =
        kv::signal_class<t_foldover>("kv_foldover~", nullptr, kv::as_new(foldover_new), nullptr,
                                     kv::as_method(foldover_dsp), A_DEFFLOAT, A_DEFFLOAT);
}
