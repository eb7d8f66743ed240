// kv_vowel~: formant (vowel) filter. A 10th-order all-pole filter, an input
// gain and ten feedback weights from one of five fixed vowel settings, gives
// the input the resonances of a vowel. The weights do not depend on the
// sample rate, so the formants move with the host's rate.

#include <algorithm>
#include <cmath>

#include "core/classes.hpp"
#include "core/denormal.hpp"
#include "core/skeleton.hpp"
#include "spectral/formant_coeffs.hpp"

namespace {

using kv::formant_order;

// The filter's memory: each value an output rounded to float, then widened.
// All 0 in a fresh object.
struct FormantMemory {
    double formant_memory[formant_order];
};

struct t_vowel {
    t_object x_obj;
    t_float vowel;  // vowel setting: its integer part picks a row of formant_coeffs, 0..4
    t_float f;      // main signal inlet's scalar
    // Per channel: the last ten outputs, newest first. Each object, and each
    // channel, filters with its own memory, so two objects in one patch never
    // hear each other.
    kv::Channels<FormantMemory> memory;
};

t_class *vowel_class;

// The row of a setting: its integer part, limited to the table's five rows.
int formant_row(t_float vowel) {
    return std::clamp(kv::to_int32(vowel), 0, kv::formant_rows - 1);
}

// One filter step: y = g x + a1 y(t-1) + ... + a10 y(t-10), summed in double
// in that order, every stored y a float. A NaN or an infinity never dies out
// of a recursion, so a non-finite output is dropped: the memory is cleared
// and the sample comes out as 0. A sum that rounds below the smallest normal
// float comes out, and is stored, as a zero of its sign, as x86 Pd flushes
// it: left alone, a dying resonance would ring on at subnormal levels for
// ever; flushed, it settles among normal values.
t_float formant_filter(double (&memory)[formant_order], t_float x, int row) {
    const auto &c = kv::formant_coeffs[row];
    double acc = static_cast<double>(x) * c[0];
    for (int j = 1; j <= formant_order; j++) acc = acc + memory[j - 1] * c[j];
    const t_float y = kv::to_float_flushed(acc);
    if (!std::isfinite(y)) {
        std::fill(std::begin(memory), std::end(memory), 0.0);
        return 0;
    }
    for (int k = formant_order - 1; k > 0; k--) memory[k] = memory[k - 1];
    memory[0] = y;
    return y;
}

t_int *vowel_perform(t_int *w) {
    t_vowel *x = kv::record<t_vowel>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    FormantMemory *state = kv::channel_state<FormantMemory>(w, 5);
    // The host stores a new setting only between two perform calls, so the
    // row found once holds for every sample of the block. The memory works
    // in a local copy, which the output vector cannot alias.
    const int row = formant_row(x->vowel);
    double memory[formant_order];
    std::copy(std::begin(state->formant_memory), std::end(state->formant_memory), memory);
    for (int j = 0; j < n; j++) out[j] = formant_filter(memory, in[j], row);
    std::copy(std::begin(memory), std::end(memory), state->formant_memory);
    return w + 6;
}

void vowel_dsp(t_vowel *x, t_signal **sp) {
    kv::add_perform<1, 1>(vowel_perform, x, sp, x->memory);
}

void vowel_free(t_vowel *x) {
    x->memory.release();
}

// "clear": silences a ringing filter by clearing the object's memory; the
// setting stays.
void vowel_clear(t_vowel *x) {
    x->memory.clear();
}

// "formant_filter", with any arguments: the same as "clear".
void vowel_formant_filter(t_vowel *x, t_symbol *, int, t_atom *) {
    vowel_clear(x);
}

void *vowel_new(t_floatarg vowel) {
    t_vowel *x = kv::new_record<t_vowel>(vowel_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->vowel);
    x->f = 0;
    vowel_clear(x);
    x->vowel = kv::arg_or_default(vowel, 0);
    return x;
}

}  // namespace

void vowel_setup() {
    vowel_class = kv::signal_class<t_vowel>("kv_vowel~", nullptr, kv::as_new(vowel_new),
                                            kv::as_method(vowel_free), kv::as_method(vowel_dsp),
                                            A_DEFFLOAT);
    class_addmethod(vowel_class, kv::as_method(vowel_formant_filter), gensym("formant_filter"),
                    A_GIMME, A_NULL);
    kv::clear_method(vowel_class, vowel_clear);
}
