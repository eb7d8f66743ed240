// kv_decimate~: a sample-rate and bit-depth reducer. A phase advances by
// `rate` every sample; each time it reaches 1 the current input is quantised,
// truncated toward zero onto a grid of 2^(bits-1) steps per unit, and held
// until the next time.

#include <algorithm>
#include <cstdint>

#include "core/classes.hpp"
#include "core/skeleton.hpp"

namespace {

struct t_decimate {
    t_object x_obj;
    t_float rate;  // phase step per sample; up to 1, new values per sample (0.5: every second)
    t_float bits;  // bit depth: 2^(bits - 1) steps per unit, bits - 1 truncated and held to 0..30
    t_float f;     // main signal inlet's scalar
};

t_class *decimate_class;

// 1 << 30 is the largest power of two a 32-bit signed integer holds.
constexpr std::int32_t max_shift = 30;

// Quantiser steps per unit: 2^k with k the integer part of bits - 1, held to
// 0..30 so that the shift is always defined (NaN gives k = 0).
std::int32_t level_count(t_float bits) {
    const std::int32_t k = std::clamp(kv::to_int32(static_cast<double>(bits) - 1.0), 0, max_shift);
    return std::int32_t{1} << k;
}

// Truncation toward zero onto multiples of 1/levels: the zero step is twice
// as wide as the others and -s gives the negated result of s. The product is
// exact in double (levels is a power of two), so only the truncation and the
// final rounding act; products beyond the 32-bit range saturate.
t_float quantise(t_sample s, std::int32_t levels) {
    const std::int32_t steps = kv::to_int32(static_cast<double>(levels) * s);
    return static_cast<t_float>(kv::widened(steps) / levels);
}

t_int *decimate_perform(t_int *w) {
    t_decimate *x = kv::record<t_decimate>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    const std::int32_t levels = level_count(x->bits);
    // The host stores a new rate only between two perform calls, so one read
    // gives every sample the value it would read itself.
    const t_float rate = x->rate;
    // Nothing carries over from the previous block: every block starts from
    // phase 0 and a held 0, so its sampling points fall where they fell in the
    // last one.
    t_float phase = 0.0f;
    t_float held = 0.0f;
    for (int i = 0; i < n; i++) {
        const t_sample s = in[i];
        phase += rate;
        if (phase >= 1.0f) {
            phase -= 1.0f;
            held = quantise(s, levels);
        }
        out[i] = held;
    }
    return w + 5;
}

// Each channel runs its own call: the phase starts from 0 at every channel's block.
void decimate_dsp(t_decimate *x, t_signal **sp) {
    kv::add_perform<1, 1>(decimate_perform, x, sp);
}

void *decimate_new(t_floatarg rate, t_floatarg bits) {
    t_decimate *x = kv::new_record<t_decimate>(decimate_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->rate, &x->bits);
    x->f = 0;
    x->rate = kv::arg_or_default(rate, 0.5f);
    x->bits = kv::arg_or_default(bits, 16);
    return x;
}

}  // namespace

void decimate_setup() {
    decimate_class =
        kv::signal_class<t_decimate>("kv_decimate~", nullptr, kv::as_new(decimate_new), nullptr,
                                     kv::as_method(decimate_dsp), A_DEFFLOAT, A_DEFFLOAT);
}
