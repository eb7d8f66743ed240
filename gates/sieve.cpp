// kv_sieve~: sorts samples by their level in whole tenths. Mode 0 removes the
// samples in the tenth of `level` and lets the others through; mode 1 lets
// only those through. A removed sample is replaced by the last sample that
// went through, so the output holds steady over removed stretches.
// "antialias 1" computes the same sieve free of aliasing
// (core/antialias.hpp), in continuous time.

#include "gates/sieve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/antialias.hpp"
#include "core/classes.hpp"
#include "core/mode.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"

namespace {

struct t_sieve {
    t_object x_obj;
    t_float mode;   // integer part 0: remove the level's tenth; 1: keep only it
    t_float level;  // any value in the tenth to remove or keep
    kv::Channels<t_float> held;  // per channel: last input sample that went through, raw
    t_float f;      // main signal inlet's scalar
    kv::aa::Mode<2> aa;
};

t_class *sieve_class;

// The level test of one block. Comparing float tenths is what the sieve
// does; comparing the counts of tenths they are made from gives the same
// answer while the level's count k stays below 2^23 in magnitude. Up there
// the tenths stay below 2^20, where floats lie at most 2^-4 apart, closer
// than neighbouring tenths, so neighbouring counts round to different
// tenths; and the tenth never falls as the count grows. So a count above k
// gives at least the tenth of k + 1, which lies above the tenth of k, and a
// count below k one below it: only k itself gives the level's tenth.
//
// A sample's count is k exactly when its tenfold value in double (exact for
// a float) lies in [k, k + 1) for k above 0, in (k - 1, k] for k below 0 and
// in (-1, 1) for k = 0 (the 32-bit range is far away), and for a NaN sample,
// whose count is 0, when k is 0. Those tenfold ranges are ranges of floats
// from `lowest` to `highest`, found once per block, so that a sample is
// tested with two float comparisons. Levels beyond, far above any signal's,
// compare the tenths themselves.
struct LevelTest {
    bool by_range;
    t_float lowest, highest;
    bool nan_matches;
    t_float tenth;
    bool keep_matching;
};

// Neighbouring samples, by value.
t_float float_above(t_float v) {
    return std::nextafter(v, std::numeric_limits<t_float>::infinity());
}

t_float float_below(t_float v) {
    return std::nextafter(v, -std::numeric_limits<t_float>::infinity());
}

// The least sample whose tenfold value reaches `tenths` (or passes it, when
// `strictly`), and the greatest whose tenfold value stays below `tenths` (or
// at most reaches it). The tenfold value grows with the sample, so the answer
// is found by stepping from tenths * 0.1, rounded to a sample, which lies
// within a step or two of it: a float's tenfold value is exact in double, a
// double's is rounded once, and either way the tests are those of the count.
t_float near_tenth(std::int32_t tenths) {
    return static_cast<t_float>(tenths * 0.1);
}

double tenfold(t_float v) {
    return static_cast<double>(v) * 10.0;
}

t_float least_reaching(std::int32_t tenths, bool strictly) {
    const auto reaches = [&](t_float v) {
        return strictly ? tenfold(v) > tenths : tenfold(v) >= tenths;
    };
    t_float v = near_tenth(tenths);
    while (!reaches(v)) v = float_above(v);
    while (reaches(float_below(v))) v = float_below(v);
    return v;
}

t_float greatest_below(std::int32_t tenths, bool or_equal) {
    const auto below = [&](t_float v) {
        return or_equal ? tenfold(v) <= tenths : tenfold(v) < tenths;
    };
    t_float v = near_tenth(tenths);
    while (!below(v)) v = float_below(v);
    while (below(float_above(v))) v = float_above(v);
    return v;
}

LevelTest level_test(t_float level, bool keep_matching) {
    constexpr std::int32_t distinct_counts = 1 << 23;
    const std::int32_t k = kv::tenth_count(level);
    LevelTest test{k > -distinct_counts && k < distinct_counts, 0.0f, 0.0f, k == 0,
                   kv::truncate_to_tenths(level), keep_matching};
    if (test.by_range) {
        test.lowest = k > 0 ? least_reaching(k, false) : least_reaching(k - 1, true);
        test.highest = k < 0 ? greatest_below(k, true) : greatest_below(k + 1, false);
    }
    return test;
}

// The samples of a stretch that go through: those that match the level in
// mode 1, those that do not in mode 0. The test is independent per sample,
// so these loops vectorise. A sample that passes leaves its bits in
// `passing` and 0 in `holding`; one that is held leaves 0 and all ones.
[[gnu::always_inline]] inline void mark_passes(const t_sample *in, kv::sample_word *passing,
                                               kv::sample_word *holding, int n,
                                               const LevelTest &test) {
    auto mark = [&](int i, bool matches) {
        const kv::sample_word passes = matches == test.keep_matching ? ~kv::sample_word{0} : 0;
        passing[i] = std::bit_cast<kv::sample_word>(in[i]) & passes;
        holding[i] = ~passes;
    };
    if (test.by_range) {
        for (int i = 0; i < n; i++) {
            // Bitwise rather than short-circuit, so that the loop has no branch.
            const t_sample s = in[i];
            const bool in_range = (s >= test.lowest) & (s <= test.highest);
            mark(i, in_range | (test.nan_matches & (s != s)));
        }
    } else {
        for (int i = 0; i < n; i++) mark(i, kv::truncate_to_tenths(in[i]) == test.tenth);
    }
}

// The held sample runs through the block as a scan: each output is the
// latest sample that passed. Marking a stretch first keeps the level test
// out of the scan's serial chain, and the marks make each step of the chain
// an AND and an OR of bit patterns: no branch to mispredict on a signal that
// keeps crossing the level. A stretch fits on the stack: nothing is
// allocated. Each stretch's inputs are all read before its outputs are
// written, so the vectors may be one.
[[gnu::always_inline]] inline t_float sieve_block(const t_sample *in, t_sample *out, int n,
                                                  LevelTest test, t_float held) {
    constexpr int stretch = 64;
    kv::sample_word passing[stretch], holding[stretch];
    kv::sample_word held_bits = std::bit_cast<kv::sample_word>(held);
    for (int start = 0; start < n; start += stretch) {
        const int m = n - start < stretch ? n - start : stretch;
        mark_passes(in + start, passing, holding, m, test);
#pragma GCC unroll 8
        for (int i = 0; i < m; i++) {
            held_bits = (held_bits & holding[i]) | passing[i];
            out[start + i] = std::bit_cast<t_float>(held_bits);
        }
    }
    return std::bit_cast<t_float>(held_bits);
}

t_int *sieve_perform(t_int *w) {
    t_sieve *x = kv::record<t_sieve>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    t_float *held = kv::channel_state<t_float>(w, 5);
    // The host stores a new level only between two perform calls, so its
    // tenth is the same at every sample of the block.
    const LevelTest test = level_test(x->level, kv::mode_one(x->mode));
    // The held sample stays in a local for the block: the output vector
    // cannot then be taken to alias it.
    *held = kv::run_widest<sieve_block>(in, out, n, test, *held);
    return w + 6;
}

// The antialias mode: the sieve in continuous time, over the input drawn as
// straight lines between its samples at twice the rate, each output sample
// the mean of the continuous output over its period (a box, the first
// antiderivative's kernel), decimated. Where the input crosses into the
// stretch that holds, the value held is the edge it crossed, the last value
// that went through; where it leaves, the output takes up the input again.
// The tenths are the plain object's: the same floats bound each.
struct Band {
    double low, high;  // the level's tenth, both ends included
    bool keep;         // mode 1: only the tenth goes through
};

Band band_of(const LevelTest &test) {
    if (test.by_range) return {test.lowest, test.highest, test.keep_matching};
    // Far beyond any signal: the tenth's decimal ends.
    const double tenth = test.tenth;
    return tenth > 0 ? Band{tenth, tenth + 0.1, test.keep_matching}
                     : Band{tenth - 0.1, tenth, test.keep_matching};
}

// One straight stretch of the input, from x0 to x1: the mean of the
// continuous sieve's output less the input's over it, and the value held at
// its end. The stretch crosses each end of the band at most once, so it
// falls into at most three pieces, each inside or outside the band
// throughout: where it goes through, the output is the input; where it
// holds, the value held, which a piece entered across an edge takes from
// that edge.
double sieve_stretch(double x0, double x1, const Band &band, double &held) {
    const double d = x1 - x0;
    double cut[4] = {0.0, 0.0, 0.0, 0.0};
    double at[4] = {x0, 0.0, 0.0, 0.0};
    int pieces = 1;
    for (const double edge : {d > 0 ? band.low : band.high, d > 0 ? band.high : band.low}) {
        const double t = (edge - x0) / d;  // d = 0: infinite or NaN, never inside
        if (t > 0.0 && t < 1.0) {
            cut[pieces] = t;
            at[pieces] = edge;
            pieces++;
        }
    }
    cut[pieces] = 1.0;
    at[pieces] = x1;
    double mean = 0.0;
    for (int k = 0; k < pieces; k++) {
        const double middle = 0.5 * (at[k] + at[k + 1]);
        const bool inside = middle >= band.low && middle <= band.high;
        if (inside == band.keep) {
            held = at[k + 1];
        } else {
            if (k > 0) held = at[k];
            mean += (cut[k + 1] - cut[k]) * (held - middle);
        }
    }
    return mean;
}

// One channel's mode over a block, stage by stage over stretches as the
// shared machinery runs a curve, none across a multiple of settle_every in
// the channel's count, where the state is settled: the same samples for any
// block length. The history keeps the last input at twice the rate (x1) and
// the continuous sieve's held value (s1).
[[gnu::always_inline]] inline void sieve_kernel(kv::aa::Channel<2> *channel, const Band *band,
                                                const t_sample *in, t_sample *out, int n) {
    kv::aa::Channel<2> state = *channel;
    kv::aa::History &h = state.history;
    constexpr int stretch = kv::aa::longest_run / 2;
    static_assert(kv::aa::settle_every % stretch == 0 || stretch % kv::aa::settle_every == 0);
    double x[stretch], os[stretch * 2];
    for (int start = 0, m; start < n; start += m) {
        m = std::min({stretch, n - start, kv::aa::settle_every - state.phase});
        for (int i = 0; i < m; i++) x[i] = kv::aa::admitted(in[start + i], kv::aa::wide_limit);
        state.filters.upsample(x, os, m);
        for (int j = 0; j < 2 * m; j++) {
            const double v = os[j];
            os[j] = 0.5 * (h.x1 + v) + sieve_stretch(h.x1, v, *band, h.s1);
            h.x1 = v;
        }
        state.filters.downsample(os, x, m);
        for (int i = 0; i < m; i++) out[start + i] = static_cast<t_sample>(x[i]);
        state.phase += m;
        if (state.phase == kv::aa::settle_every) {
            kv::aa::settle_channel(state);
            state.phase = 0;
        }
    }
    *channel = state;
}

// The plain sieve runs beside the mode throughout, so that its own held
// sample is the one a fresh object would have when the mode is switched off.
t_int *sieve_antialias_perform(t_int *w) {
    t_sieve *x = kv::record<t_sieve>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    auto *channel = kv::channel_state<kv::aa::Channel<2>>(w, 5);
    t_float *held = x->held.channel(x->aa.channels.index_of(channel));
    const LevelTest test = level_test(x->level, kv::mode_one(x->mode));
    const auto plain = [&](t_sample *to) {
        *held = kv::run_widest<sieve_block>(in, to, n, test, *held);
    };
    if (n <= 0) return w + 6;
    const kv::aa::Path path = kv::aa::begin(x->aa, *channel);
    if (path == kv::aa::Path::exact) {
        plain(out);
        return w + 6;
    }
    if (path == kv::aa::Path::mode) plain(x->aa.scratch);
    t_sample *shaped = path == kv::aa::Path::fading ? x->aa.scratch : out;
    const Band band = band_of(test);
    sieve_kernel(channel, &band, in, shaped, n);
    if (path == kv::aa::Path::mode) return w + 6;
    plain(out);
    channel->mix = kv::aa::fade(x->aa, channel->mix, shaped, out, n);
    return w + 6;
}

void sieve_dsp(t_sieve *x, t_signal **sp) {
    if (x->aa.engage(x, sp[0]->s_n)) {
        const int channels = kv::channel_count(sp[0]);
        if (x->held.use(channels)) {
            kv::add_perform<1, 1>(sieve_antialias_perform, x, sp, x->aa.channels);
            return;
        }
        kv::report_no_memory(x, channels);
    }
    kv::add_perform<1, 1>(sieve_perform, x, sp, x->held);
}

void sieve_free(t_sieve *x) {
    x->held.release();
    x->aa.release();
}

// "clear": forgets the held sample, so removed samples come out as 0 again
// until one goes through, and the mode's filters and held value with it;
// mode and level stay.
void sieve_clear(t_sieve *x) {
    x->held.clear();
    x->aa.clear();
}

void *sieve_new(t_floatarg mode, t_floatarg level) {
    t_sieve *x = kv::new_record<t_sieve>(sieve_class);
    kv::signal_outlets(&x->x_obj, 1);
    kv::float_inlets(&x->x_obj, &x->mode, &x->level);
    x->held.clear();
    x->f = 0;
    // The level is any value in its tenth, 0 included: no default replaces it.
    x->level = level;
    x->mode = kv::creation_mode(mode);
    x->aa.init();
    return x;
}

}  // namespace

void sieve_setup() {
    sieve_class = kv::signal_class<t_sieve>("kv_sieve~", nullptr, kv::as_new(sieve_new),
                                            kv::as_method(sieve_free),
                                            kv::as_method(sieve_dsp), A_DEFFLOAT, A_DEFFLOAT);
    kv::aa::add_message<&t_sieve::aa>(sieve_class);
    kv::clear_method(sieve_class, sieve_clear);
}
