// kv_split~: splits a signal in two at a threshold. A sample below the
// threshold (or not comparable with it, NaN on either side) leaves by the left
// outlet, a sample at or above it by the right one; the other outlet carries
// +0 at that index, so the two outputs add up to the input.

#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_split {
    t_object x_obj;
    t_float f;          // main signal inlet's scalar
    t_float threshold;  // lowest level that goes right
};

t_class *split_class;

// Equal goes right, so a -0 input against a threshold of +0 goes right.
constexpr bool goes_right(t_sample sample, t_float threshold) {
    return sample >= threshold;
}

// The input sample is read before either output of its index is written, so
// either outlet may be handed the input's vector. Both outlets are written at
// every index: a vector the host reuses holds no stale samples.
[[gnu::always_inline]] inline void split_block(const t_sample *in, t_sample *left,
                                               t_sample *right, int n, t_float threshold) {
    for (int i = 0; i < n; i++) {
        const t_sample sample = in[i];
        const bool right_side = goes_right(sample, threshold);
        left[i] = right_side ? 0.0f : sample;
        right[i] = right_side ? sample : 0.0f;
    }
}

t_int *split_perform(t_int *w) {
    t_split *x = kv::record<t_split>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *left = kv::samples(w, 3);
    t_sample *right = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    // The host stores a new threshold only between two perform calls, so one
    // read gives every sample the value it would read itself.
    kv::run_widest<split_block>(in, left, right, n, x->threshold);
    return w + 6;
}

void split_dsp(t_split *x, t_signal **sp) {
    kv::add_perform<1, 2, kv::Channelwise::joined>(split_perform, x, sp);
}

void *split_new(t_floatarg threshold) {
    t_split *x = kv::new_record<t_split>(split_class);
    kv::signal_outlets(&x->x_obj, 2);
    kv::float_inlets(&x->x_obj, &x->threshold);
    x->f = 0;
    x->threshold = kv::arg_or_default(threshold, 0);
    return x;
}

}  // namespace

void split_setup() {
    split_class = kv::signal_class<t_split>("kv_split~", nullptr, kv::as_new(split_new), nullptr,
                                            kv::as_method(split_dsp), A_DEFFLOAT);
}
