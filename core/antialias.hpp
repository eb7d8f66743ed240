// The opt-in `antialias` mode of the shaping classes: the curve computed at
// two or four times the sample rate, with its antiderivatives, so that what
// it makes above half the sample rate does not fold back into the audio
// band. Everything here is shared; a class gives only its curve.
//
// The path of one sample: NaN taken as 0 and the input held within the
// curve's `limit`; interpolation to the oversampled rate by half-band
// filters (two chains of all-pass sections each, low latency, no linear
// phase); at that rate the curve, either plainly (order 0, for a curve whose
// harmonics stay below the oversampled rate's half, as a cubic's do) or
// through the antiderivatives of its residual r(x) = f(x) - x (orders 1 and
// 2), the linear part passing beside them, so a quiet signal keeps its
// level; decimation by the same filters. All of it in double.
//
// A class's part, its curve, is a struct with
//     static constexpr int order;        // 0, 1 or 2
//     double limit;                      // inputs beyond +-limit are taken as +-limit
//     double slope;                      // optional, 1 if absent: the linear part's gain
//     double value(double x) const;      // order 0: the curve itself
//     double residual(double x) const;   // orders 1, 2: f(x) - slope x
//     double first(double x) const;      //   its antiderivative
//     double second(double x) const;     //   order 2: the antiderivative of that
// made from the block's parameters. Its record holds a `Mode<factor>`; its
// DSP method adds the mode's perform routine when `engage` says so and its
// exact one otherwise; the mode's perform routine hands each channel's block
// to `run`, with the exact block routine for the crossfade.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "core/halfband_stages.hpp"
#include "core/mode.hpp"
#include "core/multichannel.hpp"
#include "core/pd.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace kv::aa {

// ---- Half-band filters

// Every value a filter remembers is kept finite and normal: a non-finite one
// (from a NaN parameter, say) clears the channel, one this small becomes 0,
// so a tail dies away without subnormal values on any processor, whatever
// its floating-point mode.
inline constexpr double negligible = 0x1p-100;

// Settles one remembered value; false when it is not finite.
inline bool settle(double &v) {
    const double magnitude = std::fabs(v);
    if (magnitude < negligible) v = 0.0;
    return magnitude <= std::numeric_limits<double>::max();
}

// Two doubles side by side, one operation for both: the two chains of a
// half-band filter in step. The compiler's vector type, so that each build
// uses the processor's own pairs (SSE2, NEON) or plain doubles, with the
// same roundings in each lane.
using Pair = double __attribute__((vector_size(16)));

// A half-band low-pass: half the sum of two chains of first-order all-pass
// sections y = a x + x' - a y' (primes: a sample ago), one with the
// coefficients of even index, the other with those of odd index and delayed
// by one sample. Run at the lower of its two rates, each chain taking every
// second sample of the higher; the chains run side by side, as the two
// lanes of a Pair.
template <const auto &c>
struct HalfBand {
    static_assert(std::size(c) % 2 == 0, "both chains have as many sections");
    static constexpr std::size_t sections = std::size(c) / 2;
    // The chains' inputs a sample ago, then each section's output: lane 0
    // the even chain, lane 1 the odd one. Plain doubles, so that a record
    // needs no more than the host's alignment.
    double held[sections + 1][2];

    // m samples through both chains: lane 0 of `in` into the even chain,
    // lane 1 into the odd one. The state in locals for the loop, so that it
    // stays in registers.
    template <class In, class Out>
    [[gnu::always_inline]] void run(int m, In in, Out out) {
        Pair z[sections + 1];
        for (std::size_t k = 0; k <= sections; k++) z[k] = Pair{held[k][0], held[k][1]};
        for (int i = 0; i < m; i++) {
            Pair x = in(i);
            for (std::size_t k = 0; k < sections; k++) {
                // a x + x' first: only a y' and a subtraction lie on the
                // path from one sample's output of a section to the next's.
                const Pair a = {c[2 * k], c[2 * k + 1]};
                const Pair y = (a * x + z[k]) - a * z[k + 1];
                z[k] = x;
                x = y;
            }
            z[sections] = x;
            out(i, x);
        }
        for (std::size_t k = 0; k <= sections; k++) {
            held[k][0] = z[k][0];
            held[k][1] = z[k][1];
        }
    }

    // Interpolation of m samples into 2m at twice the rate, gain 1 in the
    // passband: each sample's pair, the earlier first.
    [[gnu::always_inline]] void upsample(const double *x, double *os, int m) {
        const auto both = [x](int i) { return Pair{x[i], x[i]}; };
        const auto pair = [os](int i, Pair y) {
            os[2 * i] = y[0];
            os[2 * i + 1] = y[1];
        };
        run(m, both, pair);
    }

    // Decimation of 2m samples into m: the filtered signal at the later
    // sample of each pair.
    [[gnu::always_inline]] void downsample(const double *os, double *y, int m) {
        const auto swapped = [os](int i) { return Pair{os[2 * i + 1], os[2 * i]}; };
        const auto half_sum = [y](int i, Pair v) { y[i] = 0.5 * (v[0] + v[1]); };
        run(m, swapped, half_sum);
    }

    // One sample at a time, as above.
    void up(double x, double &early, double &late) {
        double pair[2];
        upsample(&x, pair, 1);
        early = pair[0];
        late = pair[1];
    }
    double down(double early, double late) {
        const double pair[2] = {early, late};
        double y;
        downsample(pair, &y, 1);
        return y;
    }

    bool settle_all() {
        bool finite = true;
        for (auto &both : held)
            for (double &v : both) finite = settle(v) && finite;
        return finite;
    }
};

// Up, a shape at the oversampled rate, and down again.
template <int factor>
struct Oversampler;

// Each factor also runs a block's stages one after another, through
// buffers: interpolation of m samples, then the shape at the oversampled
// rate, then decimation. Done sample by sample, one sample's path through
// all the filters is too long for the processor to overlap many samples;
// stage by stage each loop carries only its own filters' recursion.
template <>
struct Oversampler<2> {
    HalfBand<first_stage> up, down;

    [[gnu::always_inline]] void upsample(const double *x, double *os, int m) {
        up.upsample(x, os, m);
    }
    [[gnu::always_inline]] void downsample(const double *os, double *y, int m) {
        down.downsample(os, y, m);
    }

    template <class Shape>
    double run(double x, Shape &shape) {
        double a, b;
        up.up(x, a, b);
        const double sa = shape(a);
        const double sb = shape(b);
        return down.down(sa, sb);
    }
    // Every filter settled, each whatever the others gave.
    bool settle_all() {
        const bool a = up.settle_all();
        const bool b = down.settle_all();
        return a && b;
    }
};

// Two stages: the first as at 2x, the second between 2x and 4x.
template <>
struct Oversampler<4> {
    HalfBand<first_stage> up1, down1;
    HalfBand<second_stage> up2, down2;

    // `os` has room for 4m samples; its first 2m serve the middle rate.
    [[gnu::always_inline]] void upsample(const double *x, double *os, int m) {
        double *middle = os + 2 * m;
        up1.upsample(x, middle, m);
        up2.upsample(middle, os, 2 * m);
    }
    [[gnu::always_inline]] void downsample(double *os, double *y, int m) {
        down2.downsample(os, os, 2 * m);
        down1.downsample(os, y, m);
    }

    template <class Shape>
    double run(double x, Shape &shape) {
        double a, b, a0, a1, b0, b1;
        up1.up(x, a, b);
        up2.up(a, a0, a1);
        up2.up(b, b0, b1);
        const double sa0 = shape(a0);
        const double sa1 = shape(a1);
        const double sb0 = shape(b0);
        const double sb1 = shape(b1);
        const double da = down2.down(sa0, sa1);
        const double db = down2.down(sb0, sb1);
        return down1.down(da, db);
    }
    bool settle_all() {
        const bool a = up1.settle_all();
        const bool b = down1.settle_all();
        const bool c = up2.settle_all();
        const bool d = down2.settle_all();
        return a && b && c && d;
    }
};

// ---- Antiderivatives

// The input range of a curve that grows without bound: wide enough for any
// signal, narrow enough that its antiderivatives and the filters' tails
// after a burst of huge samples stay well inside double's range.
inline constexpr double wide_limit = 0x1p20;

// The gain of the linear part that passes beside the antiderivatives.
template <class Curve>
double slope_of(const Curve &curve) {
    if constexpr (requires { curve.slope; })
        return curve.slope;
    else
        return 1.0;
}

// Two successive inputs too close for their divided difference: below this,
// relative to the larger of 1 and their magnitudes, a quotient of
// antiderivatives would keep too few digits, and the mean it stands for is
// taken by Simpson's rule instead, exact for a cubic, so that the two ways
// meet at the threshold. At 2^-13 the second order's quotient of quotients
// still keeps about 1e-9 of the curve's scale in double.
inline constexpr double too_close = 0x1p-13;

inline bool close(double a, double b) {
    const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
    return std::fabs(a - b) < too_close * scale;
}

// What the antiderivative path remembers: the last two inputs at the
// oversampled rate, and what the curve made of them (recomputed at every
// block's start, so that they follow a parameter change).
struct History {
    double x1, x2;  // the inputs one and two samples ago
    double s1;      // order 1: first(x1); order 2: second(x1)
    double d1;      // order 2: the divided difference of second() over x2, x1
};

// The loudest value the curve may give the decimating filter: a curve
// driven far beyond sense (a gain or offset of 1e30) would otherwise leave
// the filters ringing beyond a float's range long after its parameters
// come back; from this, their tail stays finite, even in floats (a quarter
// of the largest float: room for the filters' overshoot), and any curve a
// float parameter gives sane output for keeps its values. A NaN (from a
// NaN parameter) becomes 0, so that no filter holds one: the output is
// sound again from the first sample the parameter is.
inline constexpr double loudest = 0x1p126;

// A value of the curve as the decimating filter takes it.
inline double sane(double v) {
    return v == v ? std::clamp(v, -loudest, loudest) : 0.0;
}

// The mean of f between a and b by Simpson's rule.
template <class F>
double simpson(F f, double a, double b) {
    return (f(a) + 4.0 * f(0.5 * (a + b)) + f(b)) / 6.0;
}

template <int order>
struct Adaa;

// The curve itself, at the oversampled rate.
template <>
struct Adaa<0> {
    template <class Curve>
    static void follow(History &, const Curve &) {}
    template <class Curve>
    static double step(History &, const Curve &curve, double x) {
        return curve.value(x);
    }
    template <class Curve>
    static void block(History &, const Curve &curve, double *v, int count) {
        for (int j = 0; j < count; j++) v[j] = sane(curve.value(v[j]));
    }
};

// The longest run `block` takes at once.
inline constexpr int longest_run = 128;

// First order: the mean of the residual between the last two inputs, the
// linear part as their mean too (half a sample late, as the residual is).
template <>
struct Adaa<1> {
    template <class Curve>
    static void follow(History &h, const Curve &curve) {
        h.s1 = curve.first(h.x1);
    }
    template <class Curve>
    static double step(History &h, const Curve &curve, double x) {
        const double s0 = curve.first(x);
        const double mean = close(x, h.x1)
                                ? simpson([&curve](double v) { return curve.residual(v); }, x, h.x1)
                                : (s0 - h.s1) / (x - h.x1);
        const double y = slope_of(curve) * (0.5 * (x + h.x1)) + mean;
        h.x1 = x;
        h.s1 = s0;
        return y;
    }
    // `count` (at most longest_run) samples at once, as step gives them and
    // each made sane: pass by pass over the run, each pass free of branches
    // where the curve is, so that the compiler can vectorise it; the rare
    // fallbacks after, sample by sample.
    template <class Curve>
    [[gnu::always_inline]] static void block(History &h, const Curve &curve, double *v, int count) {
        double xs[longest_run + 1], ss[longest_run + 1];
        xs[0] = h.x1;
        ss[0] = h.s1;
        for (int j = 0; j < count; j++) xs[j + 1] = v[j];
        for (int j = 0; j < count; j++) ss[j + 1] = curve.first(xs[j + 1]);
        const double slope = slope_of(curve);
        for (int j = 0; j < count; j++)
            v[j] = sane(slope * (0.5 * (xs[j + 1] + xs[j])) +
                        (ss[j + 1] - ss[j]) / (xs[j + 1] - xs[j]));
        for (int j = 0; j < count; j++)
            if (close(xs[j + 1], xs[j]))
                v[j] = sane(
                    slope * (0.5 * (xs[j + 1] + xs[j])) +
                    simpson([&curve](double u) { return curve.residual(u); }, xs[j + 1], xs[j]));
        h.x1 = xs[count];
        h.s1 = ss[count];
    }
};

// Second order: twice the second divided difference of the residual's
// second antiderivative over the last three inputs, one sample late, and
// the linear part as the input one sample ago.
template <>
struct Adaa<2> {
    template <class Curve>
    static double first_difference(const Curve &curve, double a, double b, double sa, double sb) {
        return close(a, b) ? simpson([&curve](double v) { return curve.first(v); }, a, b)
                           : (sa - sb) / (a - b);
    }
    template <class Curve>
    static void follow(History &h, const Curve &curve) {
        h.s1 = curve.second(h.x1);
        h.d1 = first_difference(curve, h.x1, h.x2, h.s1, curve.second(h.x2));
    }
    // Out and back to (nearly) the same value, x0 close to x2: the limit of
    // the difference as x2 meets x0, around their midpoint; s1 = second(x1).
    template <class Curve>
    static double out_and_back(const Curve &curve, double x0, double x1, double x2, double s1) {
        const double a = 0.5 * (x0 + x2);
        const double d = a - x1;
        return close(a, x1) ? curve.residual((x0 + x1 + x2) / 3.0)
                            : 2.0 / d * (curve.first(a) - (curve.second(a) - s1) / d);
    }
    // `count` (at most longest_run) samples at once, as step gives them,
    // pass by pass (see Adaa<1>::block).
    template <class Curve>
    [[gnu::always_inline]] static void block(History &h, const Curve &curve, double *v, int count) {
        double xs[longest_run + 2], ss[longest_run + 1], ds[longest_run + 1];
        xs[0] = h.x2;
        xs[1] = h.x1;
        ss[0] = h.s1;
        ds[0] = h.d1;
        for (int j = 0; j < count; j++) xs[j + 2] = v[j];
        for (int j = 0; j < count; j++) ss[j + 1] = curve.second(xs[j + 2]);
        for (int j = 0; j < count; j++) ds[j + 1] = (ss[j + 1] - ss[j]) / (xs[j + 2] - xs[j + 1]);
        for (int j = 0; j < count; j++)
            if (close(xs[j + 2], xs[j + 1]))
                ds[j + 1] =
                    simpson([&curve](double u) { return curve.first(u); }, xs[j + 2], xs[j + 1]);
        const double slope = slope_of(curve);
        for (int j = 0; j < count; j++)
            v[j] = sane(slope * xs[j + 1] + 2.0 * (ds[j + 1] - ds[j]) / (xs[j + 2] - xs[j]));
        for (int j = 0; j < count; j++)
            if (close(xs[j + 2], xs[j]))
                v[j] = sane(slope * xs[j + 1] +
                            out_and_back(curve, xs[j + 2], xs[j + 1], xs[j], ss[j]));
        h.x2 = xs[count];
        h.x1 = xs[count + 1];
        h.s1 = ss[count];
        h.d1 = ds[count];
    }
    template <class Curve>
    static double step(History &h, const Curve &curve, double x) {
        const double s0 = curve.second(x);
        const double d0 = first_difference(curve, x, h.x1, s0, h.s1);
        const double mean = close(x, h.x2) ? out_and_back(curve, x, h.x1, h.x2, h.s1)
                                           : 2.0 * (d0 - h.d1) / (x - h.x2);
        const double y = slope_of(curve) * h.x1 + mean;
        h.x2 = h.x1;
        h.x1 = x;
        h.s1 = s0;
        h.d1 = d0;
        return y;
    }
};

// The curve slope x + bend |x|, a corner at 0 between two straight lines:
// the rectifiers. Its residual is bend |x|.
struct Kink {
    static constexpr int order = 2;
    double slope, bend;
    double limit = wide_limit;
    double residual(double x) const { return bend * std::fabs(x); }
    double first(double x) const { return 0.5 * bend * x * std::fabs(x); }
    double second(double x) const {
        const double a = std::fabs(x);
        return bend * a * a * a / 6.0;
    }
    // The kink of the lines of slopes `above` (x > 0) and `below` (x < 0).
    static Kink of_slopes(double above, double below) {
        return {0.5 * (above + below), 0.5 * (above - below)};
    }
};

// ---- One channel

template <int factor>
struct Channel {
    Oversampler<factor> filters;
    History history;
    double mix;  // how much of the output is the mode's: 0 the exact path, 1 the mode
    int phase;   // samples since the state was last settled (see settle_every)

    // The filters and the history back to a fresh object's; `mix` and
    // `phase` stay.
    void reset() {
        filters = {};
        history = {};
    }
};

// The crossfade when the mode switches lasts this many samples: one block of
// Pd's usual length, over several shorter blocks or the start of a longer
// one, so that the samples are the same whatever the block length.
inline constexpr int shortest_fade = 64;

// The state is checked and settled (settle_channel) every this many
// samples of the channel's own count, for the same reason: never at a
// block's end.
inline constexpr int settle_every = 64;

// ---- The record's part

// Asks the host to rebuild its DSP chain (the mode's perform routine is
// added or taken away there); a clock's callback.
void rebuild_dsp(void *mode);

template <int factor>
struct Mode {
    Channels<Channel<factor>> channels;
    t_sample *scratch;  // the mode's output of one block during a crossfade
    int scratch_size;
    t_clock *rebuild;  // set when the mode is off again, to drop its perform routine
    bool wanted;       // the last `antialias` message: on or off
    bool in_chain;     // the last DSP build added the mode's perform routine

    // The constructor's part.
    void init() { rebuild = clock_new(this, as_method(rebuild_dsp)); }

    // The free routine's part.
    void release() {
        channels.release();
        if (scratch) freebytes(scratch, static_cast<std::size_t>(scratch_size) * sizeof(t_sample));
        scratch = nullptr;
        scratch_size = 0;
        if (rebuild) clock_free(rebuild);
        rebuild = nullptr;
    }

    // "antialias f": any number but 0 (and NaN) switches the mode on. On, the
    // DSP chain is rebuilt so that it holds the mode's routine; off, that
    // routine fades to the exact path and then has the chain rebuilt.
    void request(t_floatarg f) {
        wanted = mode_on(f);
        if (wanted && !in_chain) canvas_update_dsp();
    }

    // "clear": the filters and the antiderivatives' memory of every channel.
    void clear() {
        channels.first.reset();
        for (int c = 0; c < channels.more_size; c++) channels.more[c].reset();
    }

    // The DSP method's question: whether to add the mode's perform routine
    // (on, or still fading out) for blocks of n. Without memory for its
    // crossfade (`blocks` blocks of n in `scratch`, one per outlet the class
    // fades) the exact routine is added, and the object says so.
    bool engage(void *object, int n, int blocks = 1) {
        n *= blocks;
        bool engaged = wanted || channels.first.mix != 0.0;
        for (int c = 0; c < channels.more_used; c++)
            engaged = engaged || channels.more[c].mix != 0.0;
        if (engaged && n > scratch_size) {
            auto *grown =
                static_cast<t_sample *>(getbytes(static_cast<std::size_t>(n) * sizeof(t_sample)));
            if (grown) {
                if (scratch)
                    freebytes(scratch, static_cast<std::size_t>(scratch_size) * sizeof(t_sample));
                scratch = grown;
                scratch_size = n;
            } else {
                report_no_memory(object, 1);
                engaged = false;
            }
        }
        in_chain = engaged;
        if (!engaged && rebuild) clock_unset(rebuild);
        return engaged;
    }
};

// Inputs as the mode takes them: NaN as 0, within +-limit.
inline double admitted(t_sample sample, double limit) {
    const double v = sample;
    return v == v ? std::clamp(v, -limit, limit) : 0.0;
}

// ---- One channel's block, in steps (run, below, puts them together for a
// class of one inlet and one outlet; a class of more composes them itself)

// Which path a channel's block takes.
enum class Path {
    exact,   // the mode is off: the class's exact block routine alone
    mode,    // the mode alone
    fading,  // both, the mode's samples into the scratch, then `fade`
};

// At the block's start. Fading in from the exact path, the channel starts
// from a fresh object's filters. Off, the mode's clock is set, so that the
// next DSP build drops the mode's routine.
template <int factor>
Path begin(Mode<factor> &mode, Channel<factor> &channel) {
    const double target = mode.wanted ? 1.0 : 0.0;
    if (channel.mix == 0.0 && target == 0.0) {
        if (mode.rebuild) clock_delay(mode.rebuild, 0);
        return Path::exact;
    }
    if (channel.mix == 0.0) channel.reset();
    return channel.mix == target ? Path::mode : Path::fading;
}

// The state checked and settled; the channel starts afresh if any of it is
// not finite. shape_block does it every settle_every samples; a class that
// drives the filters itself calls it as often.
template <int factor>
void settle_channel(Channel<factor> &channel) {
    bool finite = channel.filters.settle_all();
    for (double *v :
         {&channel.history.x1, &channel.history.x2, &channel.history.s1, &channel.history.d1})
        finite = settle(*v) && finite;
    if (!finite) channel.reset();
}

// The crossfade over a block: `out` holds the exact path's samples, `shaped`
// the mode's; out becomes their mix, the mode's share moving from `mix` a
// step (1 / shortest_fade) per sample toward the mode's target. Gives the share at the block's
// end, for the caller to store in the channel once every outlet is faded.
template <int factor>
double fade(const Mode<factor> &mode, double mix, const t_sample *shaped, t_sample *out, int n) {
    const double target = mode.wanted ? 1.0 : 0.0;
    constexpr double step = 1.0 / shortest_fade;
    for (int i = 0; i < n; i++) {
        mix = target > mix ? mix + step : target < mix ? mix - step : mix;
        if (std::fabs(mix - target) < 0.5 * step) mix = target;
        // Either end alone is taken as it is: in doubles (pd64) the mix
        // formula would round it.
        const double exact = out[i];
        const t_sample mixed = static_cast<t_sample>(exact + (shaped[i] - exact) * mix);
        out[i] = mix == 1.0 ? shaped[i] : mix == 0.0 ? out[i] : mixed;
    }
    return mix;
}

// The mode's samples of a block: each input admitted, oversampled, shaped
// by the curve through its antiderivatives, decimated, rounded once.
template <int factor, class Curve>
[[gnu::always_inline]] inline void shape_kernel(Channel<factor> *channel, const Curve *curve,
                                                const t_sample *in, t_sample *out, int n) {
    // The state in locals, so that it stays in registers: the vectors may
    // lie anywhere, and a store to one would otherwise make every filter
    // value go through memory. The block in stretches of at most `stretch`
    // samples, each stage over a stretch in turn (see Oversampler), and
    // none across a multiple of settle_every in the channel's count.
    Channel<factor> state = *channel;
    Adaa<Curve::order>::follow(state.history, *curve);
    const double limit = curve->limit;
    constexpr int stretch = longest_run / factor;
    static_assert(settle_every % stretch == 0 || stretch % settle_every == 0);
    double x[stretch], os[stretch * factor];
    for (int start = 0, m; start < n; start += m) {
        m = std::min({stretch, n - start, settle_every - state.phase});
        for (int i = 0; i < m; i++) x[i] = admitted(in[start + i], limit);
        state.filters.upsample(x, os, m);
        Adaa<Curve::order>::block(state.history, *curve, os, m * factor);
        state.filters.downsample(os, x, m);
        for (int i = 0; i < m; i++) out[start + i] = static_cast<t_sample>(x[i]);
        state.phase += m;
        if (state.phase == settle_every) {
            settle_channel(state);
            state.phase = 0;
        }
    }
    *channel = state;
}

// The same in the widest build the processor runs (core/vectors.hpp): its
// passes over a stretch are vectorised four doubles wide with AVX2, with
// the same roundings as the baseline build's two.
template <int factor, class Curve>
void shape_block(Channel<factor> &channel, const Curve &curve, const t_sample *in, t_sample *out,
                 int n) {
    run_widest<shape_kernel<factor, Curve>>(&channel, &curve, in, out, n);
}

// One channel's block of a class of one inlet and one outlet: `plain(in,
// out, n)` is its exact block routine, run alone while the mode is off and
// beside the mode while they crossfade. In place is fine: each input sample
// is read before the output sample over it is written.
template <int factor, class Curve, class Plain>
void run(Mode<factor> &mode, Channel<factor> &channel, const Curve &curve, const t_sample *in,
         t_sample *out, int n, Plain plain) {
    if (n <= 0) return;
    const Path path = begin(mode, channel);
    if (path == Path::exact) {
        plain(in, out, n);
        return;
    }
    t_sample *shaped = path == Path::fading ? mode.scratch : out;
    shape_block(channel, curve, in, shaped, n);
    if (path == Path::mode) return;
    plain(in, out, n);
    channel.mix = fade(mode, channel.mix, shaped, out, n);
}

// ---- Registration

namespace detail {
template <class Record, class Member>
Record owner_of(Member Record::*);

template <auto member>
void antialias_message(decltype(owner_of(member)) *x, t_floatarg f) {
    (x->*member).request(f);
}

template <auto member>
void free_mode(decltype(owner_of(member)) *x) {
    (x->*member).release();
}
}  // namespace detail

// Registers "antialias <float>" on the left inlet of the record's `member`.
template <auto member>
void add_message(t_class *c) {
    if (c)
        class_addmethod(c, as_method(detail::antialias_message<member>), gensym("antialias"),
                        A_FLOAT, A_NULL);
}

// The free routine of a class whose only resources are its mode's.
template <auto member>
t_method free_routine() {
    return as_method(detail::free_mode<member>);
}

}  // namespace kv::aa
