// kv_rectify~: full-wave rectifier. Negative samples are negated, all others
// pass bit for bit. No parameter; a creation argument is accepted and ignored.

#include <bit>

#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_rectify {
    t_object x_obj;
    t_float f;  // main signal inlet's scalar
};

t_class *rectify_class;

// A test against 0 rather than an absolute value: -0 compares equal to 0 and
// is copied, so it stays -0, and a NaN passes with its sign. The product by
// -1 is exact, a flip of the sign bit, and is made on the bits: written as a
// choice between -s and s, clang turns it into max(-s, s), an instruction
// that returns a negative subnormal sample flushed to -0 in the mode the
// perform routine runs in, where the choice copies it.
inline t_sample rectify_shape(t_sample sample) {
    const kv::sample_word negate = sample < 0.0f ? kv::sample_word{1} << (kv::sample_bits - 1) : 0;
    return std::bit_cast<t_sample>(std::bit_cast<kv::sample_word>(sample) ^ negate);
}

[[gnu::always_inline]] inline void rectify_block(const t_sample *in, t_sample *out, int n) {
    for (int i = 0; i < n; i++) out[i] = rectify_shape(in[i]);
}

t_int *rectify_perform(t_int *w) {
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    kv::run_widest<rectify_block>(in, out, n);
    return w + 5;
}

void rectify_dsp(t_rectify *x, t_signal **sp) {
    kv::add_perform<1, 1, kv::Channelwise::joined>(rectify_perform, x, sp);
}

void *rectify_new(t_floatarg) {
    t_rectify *x = kv::new_record<t_rectify>(rectify_class);
    kv::signal_outlets(&x->x_obj, 1);
    x->f = 0;
    return x;
}

}  // namespace

void rectify_setup() {
    rectify_class = kv::signal_class<t_rectify>("kv_rectify~", nullptr, kv::as_new(rectify_new),
                                                nullptr, kv::as_method(rectify_dsp), A_DEFFLOAT);
}
