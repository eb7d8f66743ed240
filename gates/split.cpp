// kv_split~: splits a signal in two at a threshold. A sample below the
// threshold (or not comparable with it, NaN on either side) leaves by the left
// outlet, a sample at or above it by the right one; the other outlet carries
// +0 at that index, so the two outputs add up to the input. "antialias 1"
// computes the same split free of aliasing (core/antialias.hpp), and the two
// outputs still add up to the input, passed through the mode's filters.

#include <cmath>
#include <limits>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/piecewise.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_split {
    t_object x_obj;
    t_float f;          // main signal inlet's scalar
    t_float threshold;  // lowest level that goes right
    kv::aa::Mode<2> aa;  // the left outlet's
    kv::Channels<kv::aa::Channel<2>> through;  // per channel: the input alone, the same way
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

// The antialias mode. The left outlet's curve has the residual -s at or
// above the threshold and 0 below it; the right outlet is the input through
// the same filters, with no curve, less the left outlet, so that the two add
// up to what the mode makes of the input. A NaN threshold sends everything
// left: its edge moves to infinity.
struct LeftCurve {
    static constexpr int order = 2;
    kv::Piecewise<2> pieces;
    double limit;  // beyond, each outlet is the input or 0: inputs are held there

    explicit LeftCurve(t_float threshold)
        : pieces({threshold == threshold ? double{threshold}
                                         : std::numeric_limits<double>::infinity()},
                 {0.0, 0.0}, {0.0, -1.0}),
          limit(threshold == threshold ? std::fmin(1e6 + 2.0 * std::fabs(double{threshold}), 1e300)
                                       : 1e6) {}

    double residual(double s) const { return pieces.value(s); }
    double first(double s) const { return pieces.first(s); }
    double second(double s) const { return pieces.second(s); }
};

struct ThroughCurve {
    static constexpr int order = 2;
    double limit;
    double residual(double) const { return 0.0; }
    double first(double) const { return 0.0; }
    double second(double) const { return 0.0; }
};

// While the mode fades in or out, each outlet crossfades between its own
// exact samples and the mode's, so that the right outlet's exact part is the
// plain split's (0 for a NaN input) rather than the input less the left.
t_int *split_antialias_perform(t_int *w) {
    t_split *x = kv::record<t_split>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *left = kv::samples(w, 3);
    t_sample *right = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    auto *channel = kv::channel_state<kv::aa::Channel<2>>(w, 6);
    kv::aa::Channel<2> &through = *x->through.channel(x->aa.channels.index_of(channel));
    const t_float threshold = x->threshold;
    if (n <= 0) return w + 7;
    const kv::aa::Path path = kv::aa::begin(x->aa, *channel);
    kv::aa::begin(x->aa, through);
    if (path == kv::aa::Path::exact) {
        kv::run_widest<split_block>(in, left, right, n, threshold);
        return w + 7;
    }
    const LeftCurve curve(threshold);
    const ThroughCurve alone{curve.limit};
    const bool fading = path == kv::aa::Path::fading;
    t_sample *mode_left = fading ? x->aa.scratch : left;
    t_sample *mode_right = fading ? x->aa.scratch + n : right;
    // Each pass reads the input before it writes its own outlet, so the one
    // whose outlet is the input's vector (if either is) runs last.
    if (mode_right == in) {
        kv::aa::shape_block(*channel, curve, in, mode_left, n);
        kv::aa::shape_block(through, alone, in, mode_right, n);
    } else {
        kv::aa::shape_block(through, alone, in, mode_right, n);
        kv::aa::shape_block(*channel, curve, in, mode_left, n);
    }
    for (int i = 0; i < n; i++) mode_right[i] = mode_right[i] - mode_left[i];
    if (!fading) return w + 7;
    kv::run_widest<split_block>(in, left, right, n, threshold);
    const double mix = kv::aa::fade(x->aa, channel->mix, mode_left, left, n);
    kv::aa::fade(x->aa, channel->mix, mode_right, right, n);
    channel->mix = through.mix = mix;
    return w + 7;
}

void split_dsp(t_split *x, t_signal **sp) {
    // Scratch for both outlets' samples of the mode while it fades.
    if (x->aa.engage(x, sp[0]->s_n, 2)) {
        const int channels = kv::channel_count(sp[0]);
        if (x->through.use(channels)) {
            kv::add_perform<1, 2>(split_antialias_perform, x, sp, x->aa.channels);
            return;
        }
        kv::report_no_memory(x, channels);
    }
    kv::add_perform<1, 2, kv::Channelwise::joined>(split_perform, x, sp);
}

void *split_new(t_floatarg threshold) {
    t_split *x = kv::new_record<t_split>(split_class);
    kv::signal_outlets(&x->x_obj, 2);
    kv::float_inlets(&x->x_obj, &x->threshold);
    x->f = 0;
    x->threshold = kv::arg_or_default(threshold, 0);
    x->aa.init();
    return x;
}

void split_free(t_split *x) {
    x->aa.release();
    x->through.release();
}

}  // namespace

void split_setup() {
    split_class = kv::signal_class<t_split>("kv_split~", nullptr, kv::as_new(split_new),
                                            kv::as_method(split_free), kv::as_method(split_dsp),
                                            A_DEFFLOAT);
    kv::aa::add_message<&t_split::aa>(split_class);
}
