// kv_decimate~: a sample-rate and bit-depth reducer. A phase advances by
// `rate` every sample; each time it reaches 1 the current input is quantised,
// truncated toward zero onto a grid of 2^(bits-1) steps per unit, and held
// until the next time. `continuous 1` carries the phase and the held value
// from block to block, so that the sampling points run on across blocks.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/classes.hpp"
#include "core/mode.hpp"
#include "core/skeleton.hpp"

namespace {

// What the continuous mode carries from block to block, per channel: both
// 0 in a fresh object, as every block of the default mode starts.
struct Hold {
    t_float phase;  // kept within 0..1 between blocks
    t_float held;   // the value on the output
};

struct t_decimate {
    t_object x_obj;
    t_float rate;  // phase step per sample; up to 1, new values per sample (0.5: every second)
    t_float bits;  // bit depth: 2^(bits - 1) steps per unit, bits - 1 truncated and held to 0..30
    t_float f;     // main signal inlet's scalar
    bool continuous;           // the phase and the held value carry over between blocks
    kv::Channels<Hold> state;  // per channel, for the continuous mode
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

// The sampling and holding of one block, from the phase and held value
// given, which it leaves where the block ends.
inline void sample_and_hold(const t_sample *in, t_sample *out, int n, t_float rate,
                            std::int32_t levels, t_float &phase, t_float &held) {
    for (int i = 0; i < n; i++) {
        const t_sample s = in[i];
        phase += rate;
        if (phase >= 1.0f) {
            phase -= 1.0f;
            held = quantise(s, levels);
        }
        out[i] = held;
    }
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
    sample_and_hold(in, out, n, rate, levels, phase, held);
    return w + 5;
}

// The same sampling and holding with the phase and the held value taken
// from the channel's state and given back to it after the block. Between
// blocks the phase is brought within 0..1 (a rate of 1 or more leaves it
// growing, a negative rate falling, and either would stall the sampling
// points long after the rate comes back below 1), and NaN to 0.
t_int *decimate_continuous_perform(t_int *w) {
    t_decimate *x = kv::record<t_decimate>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    Hold *h = kv::channel_state<Hold>(w, 5);
    const std::int32_t levels = level_count(x->bits);
    const t_float rate = x->rate;
    t_float phase = h->phase;
    t_float held = h->held;
    sample_and_hold(in, out, n, rate, levels, phase, held);
    if (!(phase >= 0.0f && phase < 1.0f)) {
        phase -= std::floor(phase);
        phase = phase >= 0.0f && phase < 1.0f ? phase : 0.0f;
    }
    h->phase = phase;
    h->held = held;
    return w + 6;
}

// Each channel runs its own call: in the default mode the phase starts from
// 0 at every channel's block, in the continuous one from where it stopped.
void decimate_dsp(t_decimate *x, t_signal **sp) {
    if (x->continuous)
        kv::add_perform<1, 1>(decimate_continuous_perform, x, sp, x->state);
    else
        kv::add_perform<1, 1>(decimate_perform, x, sp);
}

// "continuous <float>": 0 (and NaN) is the default, any other value carries
// the phase and the held value over from block to block. Switched on, every
// channel starts from phase 0 and a held 0, as a block of the default does.
void decimate_continuous(t_decimate *x, t_floatarg on) {
    const bool continuous = kv::mode_on(on);
    if (continuous == x->continuous) return;
    x->continuous = continuous;
    x->state.clear();
    canvas_update_dsp();
}

void decimate_free(t_decimate *x) {
    x->state.release();
}

void *decimate_new(t_floatarg rate, t_floatarg bits) {
    t_decimate *x = kv::new_record<t_decimate>(decimate_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->rate, &x->bits);
    x->f = 0;
    x->rate = kv::arg_or_default(rate, 0.5f);
    x->bits = kv::arg_or_default(bits, 16);
    x->continuous = false;
    x->state.clear();
    return x;
}

}  // namespace

void decimate_setup() {
    decimate_class =
        kv::signal_class<t_decimate>("kv_decimate~", nullptr, kv::as_new(decimate_new),
                                     kv::as_method(decimate_free), kv::as_method(decimate_dsp),
                                     A_DEFFLOAT, A_DEFFLOAT);
    if (decimate_class)
        class_addmethod(decimate_class, kv::as_method(decimate_continuous), gensym("continuous"),
                        A_FLOAT, A_NULL);
}
