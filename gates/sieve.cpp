// kv_sieve~: sorts samples by their level in whole tenths. Mode 0 removes the
// samples in the tenth of `level` and lets the others through; mode 1 lets
// only those through. A removed sample is replaced by the last sample that
// went through, so the output holds steady over removed stretches.

#include "gates/sieve.hpp"

#include "core/classes.hpp"
#include "core/mode.hpp"
#include "core/skeleton.hpp"

namespace {

struct t_sieve {
    t_object x_obj;
    t_float mode;   // integer part 0: remove the level's tenth; 1: keep only it
    t_float level;  // any value in the tenth to remove or keep
    t_float held;   // last input sample that went through, raw
    t_float f;      // main signal inlet's scalar
};

t_class *sieve_class;

t_int *sieve_perform(t_int *w) {
    t_sieve *x = kv::record<t_sieve>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    const bool keep_matching = kv::mode_one(x->mode);
    // The host stores a new level only between two perform calls, so its
    // tenth is the same at every sample of the block.
    const t_float level_tenth = kv::truncate_to_tenths(x->level);
    // The held sample stays in a local for the block: the output vector
    // cannot then be taken to alias it.
    t_float held = x->held;
    // Each input sample is read before its output: the vectors may be one.
    for (int i = 0; i < n; i++) {
        const t_sample sample = in[i];
        const bool matches = kv::truncate_to_tenths(sample) == level_tenth;
        if (matches == keep_matching) held = sample;
        out[i] = held;
    }
    x->held = held;
    return w + 5;
}

void sieve_dsp(t_sieve *x, t_signal **sp) {
    kv::add_perform<2>(sieve_perform, x, sp);
}

// "clear": forgets the held sample, so removed samples come out as 0 again
// until one goes through; mode and level stay.
void sieve_clear(t_sieve *x) {
    x->held = 0;
}

void *sieve_new(t_floatarg mode, t_floatarg level) {
    t_sieve *x = kv::new_record<t_sieve>(sieve_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->mode, &x->level);
    x->held = 0;
    x->f = 0;
    // The level is any value in its tenth, 0 included: no default replaces it.
    x->level = level;
    x->mode = kv::creation_mode(mode);
    return x;
}

}  // namespace

void sieve_setup() {
    sieve_class = kv::signal_class<t_sieve>("kv_sieve~", nullptr, kv::as_new(sieve_new), nullptr,
                                            kv::as_method(sieve_dsp), A_DEFFLOAT, A_DEFFLOAT);
    kv::clear_method(sieve_class, sieve_clear);
}
