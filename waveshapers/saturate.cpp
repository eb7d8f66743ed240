// kv_saturate~: a soft clipper with a knee. Magnitudes below `threshold` pass;
// from the threshold up a cubic sigmoid bends them into the headroom up to
// full scale, starting with slope 1 so the transfer curve has no corner, and
// reaching magnitude 1 at threshold + 1.5 * headroom. A threshold of 1 is a
// hard clipper; a threshold above 1 bends upward, one at or below 0 bends
// every sample. "antialias 1" computes the same curve free of aliasing
// (core/antialias.hpp), 3.4 samples late.

#include "waveshapers/saturate.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_saturate {
    t_object x_obj;
    t_float threshold;  // magnitude from which samples are bent; not clamped
    t_float f;          // main signal inlet's scalar
    kv::aa::Mode<2> aa;
};

t_class *saturate_class;

// What one block's threshold makes of the knee.
struct Knee {
    double threshold;
    double headroom;  // 1 - threshold rounded to float: the scale of the bent part
    double span;      // (1 - threshold) * 1.5 in double: the input range the curve covers
};

Knee saturate_knee(t_float threshold) {
    const double room = 1.0 - static_cast<double>(threshold);
    return {threshold, static_cast<t_float>(room), room * 1.5};
}

// A magnitude below the threshold is copied; every other sample, NaN
// included, is bent, and zero takes the negative branch. The bent value is
// formed for every sample and then selected, so that the loop has no branch
// and vectorises; where it is not used its quotient is thrown away. A float
// widened to double keeps its order, so each test is made where its answer
// is used: the sign among the double lanes, the copy among the float ones
// (which keeps a copied sample's bits, whatever the host flushes).
inline t_sample saturate_shape(t_sample sample, t_float threshold, const Knee &knee) {
    const double s = sample;
    // Negating is flipping the sign bit, a NaN's too: done with one mask.
    const std::uint64_t negate = s > 0.0 ? 0 : std::uint64_t{1} << 63;
    const auto flip = [negate](double v) {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ negate);
    };
    const double distance = flip(s) - knee.threshold;
    const t_float argument = static_cast<t_float>(distance / knee.span);
    const double bent = knee.threshold + knee.headroom * kv::saturate_sigmoid(argument);
    const t_sample shaped = static_cast<t_sample>(flip(bent));
    return std::fabs(sample) < threshold ? sample : shaped;
}

// A threshold of exactly 1 leaves no headroom and forms no quotient: a hard
// clipper, which passes magnitudes below 1 and gives +-1 for all others.
// Comparing |s| with 1 in float gives the same answer as in double, since
// widening a float changes neither its order nor a NaN.
inline t_sample clip_shape(t_sample sample) {
    const t_sample clipped = sample > 0.0f ? 1.0f : -1.0f;
    return std::fabs(sample) < 1.0f ? sample : clipped;
}

// The threshold is read once per block (changes reach the next block), and
// with it the choice between the clipper and the knee.
[[gnu::always_inline]] inline void saturate_block(const t_sample *in, t_sample *out, int n,
                                                  t_float threshold) {
    if (threshold == 1.0f) {
        for (int i = 0; i < n; i++) out[i] = clip_shape(in[i]);
    } else {
        const Knee knee = saturate_knee(threshold);
        for (int i = 0; i < n; i++) out[i] = saturate_shape(in[i], threshold, knee);
    }
}

// The curve for the antialias mode: its residual f(x) - x and two
// antiderivatives, for x >= 0 (the residual is odd, so the first is even and
// the second odd). Below `start` the curve is the identity and the residual
// 0; over the knee, with u = (x - threshold) / span, it is -headroom u^3 / 2
// whatever the threshold's sign; from `end` on the curve is flat at `top`.
// A threshold of 1 leaves no knee: the hard clipper. Each antiderivative
// starts at 0 at x = 0 and is continued across each piece's start. Every
// piece is formed and one selected, so that a run of samples vectorises.
struct SaturateCurve {
    static constexpr int order = 2;
    double threshold, headroom, span, per_span;  // per_span: 1 / span, 0 without a knee
    double start, end, top;  // where the knee starts and ends, the level beyond
    double u0;               // u at `start`: 0, or above 0 for a threshold below 0
    double scale;            // -headroom span / 8, the knee's first antiderivative per u^4
    double first_end, second_end;
    double limit;

    explicit SaturateCurve(t_float t)
        : threshold(t), headroom(1.0 - threshold), span(1.5 * headroom),
          per_span(span != 0 ? 1.0 / span : 0.0), start(std::max(threshold, 0.0)),
          end(threshold + std::fabs(span)), top(threshold + std::fabs(headroom)),
          u0(threshold < 0 ? -threshold * per_span : 0.0),
          scale(-0.125 * headroom * span), first_end(knee_first(end)),
          second_end(knee_second(end)), limit(std::fmin(2.0 * std::fabs(end) + 1.0, 1e300)) {}

    // Over the knee, with v = (a - start) / span and u = u0 + v, in forms
    // that subtract nothing alike: (u^4 - u0^4) and the second's difference
    // of fifth powers expanded in v, so that a threshold far below 0, where
    // u hardly moves from u0, keeps every digit.
    double knee_first(double a) const {
        const double v = (a - start) * per_span;
        return scale * (v * (4 * u0 * u0 * u0 + v * (6 * u0 * u0 + v * (4 * u0 + v))));
    }
    double knee_second(double a) const {
        const double v = (a - start) * per_span;
        return scale * span * (v * v * (2 * u0 * u0 * u0 + v * (2 * u0 * u0 + v * (u0 + v / 5.0))));
    }
    double odd(double x, double r) const { return x < 0 ? -r : r; }
    double pick(double a, double knee, double flat) const {
        return a < start ? 0.0 : a < end ? knee : flat;
    }

    double residual(double x) const {
        const double a = std::fabs(x), u = u0 + (a - start) * per_span;
        return odd(x, pick(a, -0.5 * headroom * u * u * u, top - a));
    }
    double first(double x) const {
        const double a = std::fabs(x), v = a - end;
        return pick(a, knee_first(a), first_end + (top - end) * v - 0.5 * v * v);
    }
    double second(double x) const {
        const double a = std::fabs(x), v = a - end;
        const double flat =
            second_end + first_end * v + 0.5 * (top - end) * v * v - v * v * v / 6.0;
        return odd(x, pick(a, knee_second(a), flat));
    }
};

t_int *saturate_perform(t_int *w) {
    t_saturate *x = kv::record<t_saturate>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    kv::run_widest<saturate_block>(in, out, n, x->threshold);
    return w + 5;
}

t_int *saturate_antialias_perform(t_int *w) {
    t_saturate *x = kv::record<t_saturate>(w);
    const t_float threshold = x->threshold;
    auto *channel = kv::channel_state<kv::aa::Channel<2>>(w, 5);
    kv::aa::run(x->aa, *channel, SaturateCurve(threshold), kv::samples(w, 2), kv::samples(w, 3),
                kv::length(w, 4), [threshold](const t_sample *in, t_sample *out, int n) {
                    kv::run_widest<saturate_block>(in, out, n, threshold);
                });
    return w + 6;
}

void saturate_dsp(t_saturate *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n))
        kv::add_perform<1, 1>(saturate_antialias_perform, x, sp, x->aa.channels);
    else
        kv::add_perform<1, 1, kv::Channelwise::joined>(saturate_perform, x, sp);
}

// "sigmoid" with a number is accepted and changes nothing: the curve is fixed.
void saturate_sigmoid_message(t_saturate *, t_floatarg) {}

void *saturate_new(t_floatarg threshold) {
    t_saturate *x = kv::new_record<t_saturate>(saturate_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->threshold);
    x->f = 0;
    x->threshold = kv::arg_or_default(threshold, 1);
    x->aa.init();
    return x;
}

}  // namespace

void saturate_setup() {
    saturate_class = kv::signal_class<t_saturate>("kv_saturate~", nullptr, kv::as_new(saturate_new),
                                                  kv::aa::free_routine<&t_saturate::aa>(),
                                                  kv::as_method(saturate_dsp), A_DEFFLOAT);
    class_addmethod(saturate_class, kv::as_method(saturate_sigmoid_message), gensym("sigmoid"),
                    A_FLOAT, A_NULL);
    kv::aa::add_message<&t_saturate::aa>(saturate_class);
}
