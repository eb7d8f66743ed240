// kv_chop~, alias kv.chop~: chops a signal by a control signal. Where the
// control sample is above zero the input is scaled by `factor` (0, the
// default, mutes it); where it is zero, below zero or NaN the input passes
// bit for bit. "antialias 1" computes the same chopping free of aliasing
// (core/antialias.hpp), in continuous time.

#include <algorithm>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

// The antialias mode's rate. The control is interpolated to it by a second
// oversampler of the same filters, so that both inputs keep time together
// (its decimating half stays unused).
constexpr int chop_factor = 4;
using ChopFilters = kv::aa::Oversampler<chop_factor>;

struct t_chop {
    t_object x_obj;
    t_float factor;  // gain applied where the control is above zero
    t_float f;       // main signal inlet's scalar
    kv::aa::Mode<chop_factor> aa;
    kv::Channels<ChopFilters> control;  // per channel: the control's filters
};

t_class *chop_class;

// Both inputs of an index are read before its output is written: any of the
// three vectors may be the same memory. The product is formed for every
// sample and then selected, so that the loop has no branch and vectorises.
[[gnu::always_inline]] inline void chop_block(const t_sample *in, const t_sample *control,
                                              t_sample *out, int n, t_float factor) {
    for (int i = 0; i < n; i++) {
        const t_sample sample = in[i];
        const t_sample scaled = sample * factor;
        out[i] = control[i] > 0.0f ? scaled : sample;
    }
}

t_int *chop_perform(t_int *w) {
    t_chop *x = kv::record<t_chop>(w);
    const t_sample *in = kv::samples(w, 2);
    const t_sample *control = kv::samples(w, 3);
    t_sample *out = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    // The host stores a new factor only between two perform calls, so one read
    // gives every sample the value it would read itself.
    kv::run_widest<chop_block>(in, control, out, n, x->factor);
    return w + 6;
}

// The antialias mode: the chopper in continuous time. Input and control are
// each taken as straight lines between their samples at the oversampled
// rate; each output sample is the mean of the continuous output over its
// period (a box), decimated. Over one period the control crosses 0 at most
// once, where it changes sign, so the input is scaled over one or two
// pieces, and the mean of a straight piece is the mean of its ends. The
// input passes beside (half a sample late, as the box makes it), and what
// the chopping adds is (factor - 1) times the mean of the input where the
// control is above 0.
// Without branches, so that a stretch's pass vectorises: where the control
// keeps its side, t is taken as 0.5 and the two halves make the whole.
[[gnu::always_inline]] inline double chop_stretch(double x0, double x1, double c0, double c1) {
    const bool on0 = c0 > 0.0, on1 = c1 > 0.0;
    const bool crosses = on0 != on1;
    const double t = crosses ? c0 / (crosses ? c0 - c1 : 1.0) : 0.5;
    const double crossing = x0 + (x1 - x0) * t;
    const double before = t * 0.5 * (x0 + crossing), after = (1.0 - t) * 0.5 * (crossing + x1);
    return (on0 ? before : 0.0) + (on1 ? after : 0.0);
}

// One channel's mode over a block, stage by stage over stretches as the
// shared machinery runs a curve, none across a multiple of settle_every in
// the channel's count, where the state is settled: the same samples for any
// block length. The history keeps the last input at the oversampled rate
// (x1) and the last control (x2).
[[gnu::always_inline]] inline void chop_kernel(kv::aa::Channel<chop_factor> *channel,
                                               ChopFilters *control_filters, const t_sample *in,
                                               const t_sample *control, t_sample *out, int n,
                                               double gain) {
    kv::aa::Channel<chop_factor> state = *channel;
    ChopFilters control_up = *control_filters;
    kv::aa::History &h = state.history;
    constexpr int stretch = kv::aa::longest_run / chop_factor;
    static_assert(kv::aa::settle_every % stretch == 0 || stretch % kv::aa::settle_every == 0);
    // Each stretch's oversampled input and control after the last sample of
    // the one before, so that the pass reads both ends of each period from
    // one array and vectorises.
    double x[stretch], c[stretch], os[stretch * chop_factor + 1], cs[stretch * chop_factor + 1];
    for (int start = 0, m; start < n; start += m) {
        m = std::min({stretch, n - start, kv::aa::settle_every - state.phase});
        for (int i = 0; i < m; i++) {
            x[i] = kv::aa::admitted(in[start + i], kv::aa::wide_limit);
            c[i] = kv::aa::admitted(control[start + i], kv::aa::wide_limit);
        }
        os[0] = h.x1;
        cs[0] = h.x2;
        state.filters.upsample(x, os + 1, m);
        control_up.upsample(c, cs + 1, m);
        const int count = m * chop_factor;
        h.x1 = os[count];
        h.x2 = cs[count];
        // Made sane, as a curve's values are: a NaN factor leaves nothing in
        // the filters once the factor is a number again.
        for (int j = 0; j < count; j++) {
            const double y = 0.5 * (os[j] + os[j + 1]) +
                             gain * chop_stretch(os[j], os[j + 1], cs[j], cs[j + 1]);
            os[j] = kv::aa::sane(y);
        }
        state.filters.downsample(os, x, m);
        for (int i = 0; i < m; i++) out[start + i] = static_cast<t_sample>(x[i]);
        state.phase += m;
        if (state.phase == kv::aa::settle_every) {
            kv::aa::settle_channel(state);
            if (!control_up.settle_all()) control_up = {};
            state.phase = 0;
        }
    }
    *channel = state;
    *control_filters = control_up;
}

t_int *chop_antialias_perform(t_int *w) {
    t_chop *x = kv::record<t_chop>(w);
    const t_sample *in = kv::samples(w, 2);
    const t_sample *control = kv::samples(w, 3);
    t_sample *out = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    auto *channel = kv::channel_state<kv::aa::Channel<chop_factor>>(w, 6);
    ChopFilters *control_filters = x->control.channel(x->aa.channels.index_of(channel));
    const t_float factor = x->factor;
    if (n <= 0) return w + 7;
    if (channel->mix == 0.0 && x->aa.wanted) *control_filters = {};
    const kv::aa::Path path = kv::aa::begin(x->aa, *channel);
    if (path == kv::aa::Path::exact) {
        kv::run_widest<chop_block>(in, control, out, n, factor);
        return w + 7;
    }
    t_sample *shaped = path == kv::aa::Path::fading ? x->aa.scratch : out;
    kv::run_widest<chop_kernel>(channel, control_filters, in, control, shaped, n,
                                double{factor} - 1.0);
    if (path == kv::aa::Path::mode) return w + 7;
    kv::run_widest<chop_block>(in, control, out, n, factor);
    channel->mix = kv::aa::fade(x->aa, channel->mix, shaped, out, n);
    return w + 7;
}

void chop_dsp(t_chop *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n)) {
        const int channels = std::max(kv::channel_count(sp[0]), kv::channel_count(sp[1]));
        if (x->control.use(channels)) {
            kv::add_perform<2, 1>(chop_antialias_perform, x, sp, x->aa.channels);
            return;
        }
        kv::report_no_memory(x, channels);
    }
    kv::add_perform<2, 1, kv::Channelwise::joined>(chop_perform, x, sp);
}

void *chop_new(t_floatarg factor) {
    t_chop *x = kv::new_record<t_chop>(chop_class);
    kv::signal_outlets(&x->x_obj, 1);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
    kv::float_inlets(&x->x_obj, &x->factor);
    x->f = 0;
    x->factor = kv::arg_or_default(factor, 0);
    x->aa.init();
    return x;
}

void chop_free(t_chop *x) {
    x->aa.release();
    x->control.release();
}

}  // namespace

void chop_setup() {
    chop_class = kv::signal_class<t_chop>("kv_chop~", "kv.chop~", kv::as_new(chop_new),
                                          kv::as_method(chop_free), kv::as_method(chop_dsp),
                                          A_DEFFLOAT);
    kv::aa::add_message<&t_chop::aa>(chop_class);
}
