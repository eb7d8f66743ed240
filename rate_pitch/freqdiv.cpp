// kv_freqdiv~: a zero-crossing frequency divider. It counts the zero
// crossings of its input and flips the polarity of a square wave after a set
// number of them; the square wave's height is the input's mean magnitude over
// the half period just ended, so the output follows the input's loudness.

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/classes.hpp"
#include "core/skeleton.hpp"

namespace {

// The divider's counters, carried from block to block, one set per channel.
// All zero in a fresh object: no crossing counted, no level, polarity 0, so
// the output is 0 until the first change.
struct Divider {
    t_float abs_sum;         // sum of the input magnitudes since the last polarity change
    t_float sample_count;    // samples since the last polarity change (a float: it stops at 2^24)
    t_float level;           // output magnitude: the mean magnitude at the last change
    t_float prev_in;         // previous input sample
    t_float polarity;        // output sign: 0 until the first change, then +1 or -1
    std::int32_t crossings;  // zero crossings since the last polarity change

    // Flips the square wave and starts a new averaging window. sample_count
    // is at least 1 here: the current sample is already counted.
    void change() {
        polarity = polarity > 0.0f ? -1.0f : 1.0f;
        level = abs_sum / sample_count;
        crossings = 0;
        sample_count = 0.0f;
        abs_sum = 0.0f;
    }

    // One sample, with `divide_by` the divisor's integer part. Divide-by-1
    // flips at the crossing, before the sample's magnitude joins the window;
    // larger divisors flip after it, whenever the remainder of the crossings
    // reaches divide_by - 1 (at a crossing or not).
    t_sample step(t_sample s, std::int32_t divide_by) {
        sample_count = sample_count + 1.0f;
        // A sample of 0 is never a crossing, but leaving 0 either way is one.
        const bool crossing = (s > 0.0f && prev_in <= 0.0f) || (s < 0.0f && prev_in >= 0.0f);
        if (crossing) {
            // Held at the top rather than wrapping: a divisor below 1 never
            // resets the count.
            if (crossings < std::numeric_limits<std::int32_t>::max()) crossings++;
            if (divide_by == 1) change();
        }
        abs_sum = static_cast<t_float>(std::fabs(static_cast<double>(s)) + abs_sum);
        if (divide_by > 1 && crossings % divide_by == divide_by - 1) change();
        prev_in = s;
        return polarity * level;
    }
};

struct t_freqdiv {
    t_object x_obj;
    t_float divisor;              // crossings per polarity change; only its integer part counts
    kv::Channels<Divider> state;  // per channel: the counters, as a fresh object has them
    t_float f;                    // main signal inlet's scalar
};

t_class *freqdiv_class;

t_int *freqdiv_perform(t_int *w) {
    t_freqdiv *x = kv::record<t_freqdiv>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    Divider *state = kv::channel_state<Divider>(w, 5);
    // Below 1 no polarity change ever comes; NaN counts as 0.
    const std::int32_t divide_by = kv::to_int32(x->divisor);
    Divider divider = *state;
    // Each output is written after its input is read: in place is fine.
    for (int i = 0; i < n; i++) out[i] = divider.step(in[i], divide_by);
    *state = divider;
    return w + 6;
}

void freqdiv_dsp(t_freqdiv *x, t_signal **sp) {
    kv::add_perform<1, 1>(freqdiv_perform, x, sp, x->state);
}

void freqdiv_free(t_freqdiv *x) {
    x->state.release();
}

// "clear", and the start of a fresh object: every channel's counters as
// they start; the divisor stays.
void freqdiv_clear(t_freqdiv *x) {
    x->state.clear();
}

void *freqdiv_new(t_floatarg divisor) {
    t_freqdiv *x = kv::new_record<t_freqdiv>(freqdiv_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->divisor);
    x->f = 0;
    freqdiv_clear(x);
    x->divisor = kv::arg_or_default(divisor, 1);
    return x;
}

}  // namespace

void freqdiv_setup() {
    freqdiv_class = kv::signal_class<t_freqdiv>("kv_freqdiv~", nullptr, kv::as_new(freqdiv_new),
                                                kv::as_method(freqdiv_free),
                                                kv::as_method(freqdiv_dsp), A_DEFFLOAT);
    kv::clear_method(freqdiv_class, freqdiv_clear);
}
