// kv_saturate~: a soft clipper with a knee. Magnitudes below `threshold` pass;
// from the threshold up a cubic sigmoid bends them into the headroom up to
// full scale, starting with slope 1 so the transfer curve has no corner, and
// reaching magnitude 1 at threshold + 1.5 * headroom. A threshold of 1 is a
// hard clipper; a threshold above 1 bends upward, one at or below 0 bends
// every sample.

#include "waveshapers/saturate.hpp"

#include <cmath>

#include "core/classes.hpp"
#include "core/skeleton.hpp"

namespace {

struct t_saturate {
    t_object x_obj;
    t_float threshold;  // magnitude from which samples are bent; not clamped
    t_float f;          // main signal inlet's scalar
};

t_class *saturate_class;

// What one block's threshold makes of the knee.
struct Knee {
    double threshold;
    double headroom;  // 1 - threshold rounded to float: the scale of the bent part
    double span;      // (1 - threshold) * 1.5 in double: the input range the curve covers
    bool hard;        // threshold exactly 1: no headroom, no quotient, a hard clipper
};

Knee saturate_knee(t_float threshold) {
    const double room = 1.0 - static_cast<double>(threshold);
    return {threshold, static_cast<t_float>(room), room * 1.5, room == 0.0};
}

// A magnitude below the threshold is copied; every other sample, NaN
// included, is bent, and zero takes the negative branch.
inline t_sample saturate_shape(t_sample sample, const Knee &knee) {
    const double s = sample;
    if (std::fabs(s) < knee.threshold) return sample;
    const bool positive = sample > 0.0f;
    double bent = knee.threshold;
    if (!knee.hard) {
        const double distance = (positive ? s : -s) - knee.threshold;
        const t_float argument = static_cast<t_float>(distance / knee.span);
        bent += knee.headroom * kv::saturate_sigmoid(argument);
    }
    return static_cast<t_sample>(positive ? bent : -bent);
}

t_int *saturate_perform(t_int *w) {
    t_saturate *x = kv::record<t_saturate>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    const Knee knee = saturate_knee(x->threshold);
    for (int i = 0; i < n; i++) out[i] = saturate_shape(in[i], knee);
    return w + 5;
}

void saturate_dsp(t_saturate *x, t_signal **sp) {
    kv::add_perform<2>(saturate_perform, x, sp);
}

// "sigmoid" with a number is accepted and changes nothing: the curve is fixed.
void saturate_sigmoid_message(t_saturate *, t_floatarg) {}

void *saturate_new(t_floatarg threshold) {
    t_saturate *x = kv::new_record<t_saturate>(saturate_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->threshold);
    x->f = 0;
    x->threshold = kv::arg_or_default(threshold, 1);
    return x;
}

}  // namespace

void saturate_setup() {
    saturate_class = kv::signal_class<t_saturate>("kv_saturate~", nullptr, kv::as_new(saturate_new),
                                                  nullptr, kv::as_method(saturate_dsp), A_DEFFLOAT);
    class_addmethod(saturate_class, kv::as_method(saturate_sigmoid_message), gensym("sigmoid"),
                    A_FLOAT, A_NULL);
}
