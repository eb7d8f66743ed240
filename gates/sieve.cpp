// kv_sieve~: sorts samples by their level in whole tenths. Mode 0 removes the
// samples in the tenth of `level` and lets the others through; mode 1 lets
// only those through. A removed sample is replaced by the last sample that
// went through, so the output holds steady over removed stretches.

#include "gates/sieve.hpp"

#include <bit>
#include <cstdint>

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
// A sample's count is k exactly when its tenfold value, exact in double,
// lies in [k, k + 1) for k above 0, in (k - 1, k] for k below 0 and in
// (-1, 1) for k = 0 (the 32-bit range is far away), and for a NaN sample,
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

// Neighbouring floats, for the normal, non-zero values the ranges end at.
t_float float_above(t_float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    return std::bit_cast<t_float>(v > 0.0f ? bits + 1 : bits - 1);
}

t_float float_below(t_float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    return std::bit_cast<t_float>(v > 0.0f ? bits - 1 : bits + 1);
}

// The least float whose tenfold value reaches `tenths` (or passes it, when
// `strictly`), and the greatest whose tenfold value stays below `tenths` (or
// at most reaches it). tenths * 0.1 in double, rounded to float, is one of
// the two floats around tenths / 10 (the double's error is far below a
// float's spacing), so one test of it decides between it and its
// neighbour; the tests are exact, a float times 10 being exact in double.
t_float near_tenth(std::int32_t tenths) {
    return static_cast<t_float>(tenths * 0.1);
}

t_float least_reaching(std::int32_t tenths, bool strictly) {
    const t_float near = near_tenth(tenths);
    const double tenfold = static_cast<double>(near) * 10.0;
    return (strictly ? tenfold > tenths : tenfold >= tenths) ? near : float_above(near);
}

t_float greatest_below(std::int32_t tenths, bool or_equal) {
    const t_float near = near_tenth(tenths);
    const double tenfold = static_cast<double>(near) * 10.0;
    return (or_equal ? tenfold <= tenths : tenfold < tenths) ? near : float_below(near);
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
[[gnu::always_inline]] inline void mark_passes(const t_sample *in, std::uint32_t *passing,
                                               std::uint32_t *holding, int n,
                                               const LevelTest &test) {
    auto mark = [&](int i, bool matches) {
        const std::uint32_t passes = matches == test.keep_matching ? ~0u : 0u;
        passing[i] = std::bit_cast<std::uint32_t>(in[i]) & passes;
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
    std::uint32_t passing[stretch], holding[stretch];
    std::uint32_t held_bits = std::bit_cast<std::uint32_t>(held);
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

void sieve_dsp(t_sieve *x, t_signal **sp) {
    kv::add_perform<1, 1>(sieve_perform, x, sp, x->held);
}

void sieve_free(t_sieve *x) {
    x->held.release();
}

// "clear": forgets the held sample, so removed samples come out as 0 again
// until one goes through; mode and level stay.
void sieve_clear(t_sieve *x) {
    x->held.clear();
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
    return x;
}

}  // namespace

void sieve_setup() {
    sieve_class = kv::signal_class<t_sieve>("kv_sieve~", nullptr, kv::as_new(sieve_new),
                                            kv::as_method(sieve_free),
                                            kv::as_method(sieve_dsp), A_DEFFLOAT, A_DEFFLOAT);
    kv::clear_method(sieve_class, sieve_clear);
}
