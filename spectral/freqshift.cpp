// kv_freqshift~: frequency shifter (single-sideband modulation). The input
// runs through a Hilbert transformer and, beside it, through a plain delay; a
// quadrature oscillator read from a 64-entry sine table multiplies the first
// branch by its sine and the second by its cosine. Half the difference of the
// two products goes left (mainly shifted down), half their sum right (mainly
// shifted up). The shift is clamped to 0..10000 Hz and glides linearly to a
// new value over one block.
//
// `clean 1` switches to a second design: an all-pass phase splitter and a
// quadrature oscillator in double (core/phase_pair.hpp), at unity
// gain, the mirror sideband 85 to 103 dB down from 20 Hz to 20 Hz below half
// the rate, and shifts from -10000 to 10000 Hz through zero.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/classes.hpp"
#include "core/mode.hpp"
#include "core/phase_pair.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"
#include "spectral/hilbert_coeffs.hpp"

namespace {

constexpr int ring_size = 256;  // input history; a power of two, indexed by masking
constexpr int ring_mask = ring_size - 1;
constexpr int sine_size = 64;  // one oscillator period; a power of two, indexed by masking
constexpr int sine_mask = sine_size - 1;
constexpr int quarter_period = 16;  // the cosine is the sine a quarter period on
// The delayed branch reads 100 samples back, one past the transformer's centre
// at 99: this offset is why both sidebands come out equally strong at a
// quarter of the sample rate and why the outlets swap roles above it.
constexpr int delay = kv::hilbert_taps;
constexpr t_float lowest_shift = 0;
constexpr t_float highest_shift = 10000;
constexpr t_float period = 64;  // phase units per oscillator period
constexpr double two_pi = 6.283185307179586;
// The oldest sample a tap reads lies this far back; the delayed branch reads
// within it too.
constexpr int history = 2 * (kv::hilbert_taps - 1);
static_assert(history < ring_size && delay <= history,
              "every sample the taps and the delay read is still in the ring");
static_assert(period == sine_size);
// Samples taken from a block at a time: their inputs, widened to double, sit
// behind the history in one straight window on the stack.
constexpr int chunk = 64;

struct CubicTerms;

// What a channel carries from block to block; all 0 in a fresh object, and
// after "clear": an empty delay line, the oscillator at phase 0 and the glide
// starting from 0 Hz.
struct Shifter {
    t_float ring[ring_size];  // the last 256 input samples
    int ring_pos;             // where the current input sample goes, 0..255
    t_float ramp_start;       // frequency in Hz at which the next block's glide starts
    t_float phase;            // oscillator phase in sine-table positions, 0..64 (64 included)
    // The clean mode's: the phase splitter's memory, and the oscillator's
    // phase in periods, 0..1, counted as `phase` is (0 is phase 0).
    kv::PhaseSplitter::State split;
    double clean_phase;
};

struct t_freqshift {
    t_object x_obj;
    t_float shift;                // requested shift in Hz, as received; clamped to 0..10000 when read
    kv::Channels<Shifter> state;  // per channel
    t_float sr;                   // sample rate in Hz of the signal the object runs in
    t_float *sine;                // one period of a sine, 64 entries
    t_float f;                    // main signal inlet's scalar
    // The sine table's interpolation terms at each of its 64 positions,
    // worked out once from it: the table never changes.
    CubicTerms *terms;
    bool clean;                                    // the clean mode is on
    double clean_rate;                             // the rate the coefficients are for (0: none yet)
    kv::PhaseSplitter::Coefficients coefficients;  // the phase splitter's, for clean_rate
};

t_class *freqshift_class;

// Clamps without a branch: (|x - lo| + lo + hi - |x - hi|) / 2. Both absolute
// values are rounded to floats, so inside the range the result is x only up to
// the rounding of |x - hi| (0.1 comes out as about 0.0998, 440 as 440).
// Far outside the range that rounding would swallow the bounds themselves
// (a shift of 1e12 would run at 5000 Hz, an infinite one at NaN for ever), so
// x is first brought within one range's width of it, NaN to the lower bound:
// from there the formula still gives exactly lo below and hi above.
double clip_to_range(t_float x, t_float lo, t_float hi) {
    const t_float width = hi - lo;
    x = x >= lo - width ? x : lo - width;  // NaN fails this test and lands low
    x = x <= hi + width ? x : hi + width;
    const t_float below = static_cast<t_float>(std::fabs(static_cast<double>(x) - lo));
    const t_float above = static_cast<t_float>(std::fabs(static_cast<double>(x) - hi));
    return (static_cast<double>(below) + lo + hi - above) * 0.5;
}

// The 4-point cubic (Catmull-Rom) through a, b, c and d, between b (t = 0)
// and c (t = 1): b + 0.5 t ((c - a) + t ((4c + 2a - 5b - d) + t (3(b - c) - a + d))),
// in double. Its three differences depend on the four table entries alone,
// so they are worked out once for every table position (`cubic_terms`), and
// each sample only evaluates the polynomial at its fraction; both keep the
// order of every rounding.
// The terms in the order the polynomial takes them, b, c - a,
// 4c + 2a - 5b - d and 3(b - c) - a + d, side by side: a vector load takes
// two of them.
struct CubicTerms {
    double term[4];
};

CubicTerms cubic_terms(t_float a, t_float b, t_float c, t_float d) {
    const double ya = a, yb = b, yc = c, yd = d;
    return {{yb, yc - ya, 4.0f * yc + 2.0f * ya - 5.0f * yb - yd, 3.0f * (yb - yc) - ya + yd}};
}

// The cubic's terms at every position q of the sine table: the interpolation
// there runs through entries q to q + 3, every index wrapped, and lies
// between q + 1 and q + 2, one table position ahead of the phase.
void table_terms(const t_float *sine, CubicTerms *terms) {
    for (int q = 0; q < sine_size; q++)
        terms[q] = cubic_terms(sine[q], sine[(q + 1) & sine_mask], sine[(q + 2) & sine_mask],
                               sine[(q + 3) & sine_mask]);
}

// A phase that has left 0..64 brought back within it. The glide's float
// steps can overshoot 0 Hz at the end of a long falling glide, running the
// phase backwards, hence the wrap from below.
//
// The wrap takes off (or adds) as many whole periods at once as subtracting
// (adding) 64 again and again would, to the bit: below 2^30 every one of those
// steps is exact, so their sum is too. Unlike such a loop it also ends for a
// phase whose float spacing exceeds a period, which an absurdly low sample
// rate could bring; a phase that is not a number starts again at 0.
t_float wrapped_phase(t_float phase) {
    if (phase > period) phase -= period * (std::ceil(phase / period) - 1.0f);
    if (phase < 0) phase += period * std::ceil(-phase / period);
    return phase >= 0 && phase <= period ? phase : 0.0f;
}

// One sample's advance of the oscillator by `advance` table positions (its
// frequency times the step, a product of two floats and so exact in double),
// rounded to float and kept within 0..64. Exactly 64 is left as it is; its
// table reads wrap to entries 0 to 3.
[[gnu::always_inline]] inline t_float advance_phase(t_float phase, double advance) {
    phase = static_cast<t_float>(phase + advance);
    if (phase >= 0 && phase <= period) [[likely]]
        return phase;
    return wrapped_phase(phase);
}

// The oscillator's glide through a block: the phase it is at and the
// frequency it runs at, which moves by `inc` every sample.
struct Glide {
    t_float phase;
    t_float freq;
    t_float inc;
    t_float step;  // table positions per sample for each hertz

    // The phase for this sample; then on to the next one.
    [[gnu::always_inline]] t_float next() {
        const t_float now = phase;
        phase = advance_phase(phase, static_cast<double>(freq) * step);
        freq = freq + inc;
        return now;
    }
};

// Every function that takes or returns a vector here is inlined into the
// build it belongs to, so no call ever passes one: the compiler's note on
// how a call would pass a wide vector without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// Vectors of samples for the two builds: lanes of doubles, the same lanes as
// floats and as integers, and the few operations the compiler's vector
// arithmetic does not give. A float widened to double and back is exact both
// ways, so a value "rounded to float" in double lanes is a narrowing and a
// widening. The wide build's operations carry its target; the loops that use
// them are compiled only into that build, where they are inlined.
#if defined(__x86_64__) || defined(__i386__)
// SSE2, which every x86-64 processor has: two doubles a vector, and the
// floats and integers in the low half of theirs.
struct BaselineLanes {
    static constexpr int width = 2;
    // Without FMA a split takes five instructions for two lanes where the
    // conversions take four, and it is then the decoders, not the
    // conversions' pipe, that bound the taps: this build only converts.
    static constexpr bool can_split = false;
    // The lanes for a stretch of fewer samples than `short_stretch`.
    using Short = BaselineLanes;
    using doubles = __m128d;
    using floats = t_float __attribute__((vector_size(2 * sizeof(t_float))));
    using ints = std::int32_t __attribute__((vector_size(8)));

    static doubles load(const double *from) { return _mm_loadu_pd(from); }
    static void store(double *to, doubles value) { _mm_storeu_pd(to, value); }
    static doubles broadcast(const double *from) { return _mm_load1_pd(from); }
    static floats load_floats(const t_float *from) {
        floats value;
        __builtin_memcpy(&value, from, sizeof value);
        return value;
    }
    static void store_floats(t_float *to, floats value) {
        __builtin_memcpy(to, &value, sizeof value);
    }
    static doubles widen(floats value) { return __builtin_convertvector(value, doubles); }
    static floats narrow(doubles value) { return __builtin_convertvector(value, floats); }
    static ints truncate(floats value) { return __builtin_convertvector(value, ints); }
    static doubles widen(ints value) { return __builtin_convertvector(value, doubles); }
    static doubles tap(doubles weight, doubles sample, doubles sum) { return weight * sample + sum; }
    // The terms of two table positions, one lane each.
    static void terms_at(const CubicTerms *table, const std::int32_t *at, doubles *terms) {
        for (int half = 0; half < 2; half++) {
            const doubles lane0 = _mm_loadu_pd(table[at[0]].term + 2 * half);
            const doubles lane1 = _mm_loadu_pd(table[at[1]].term + 2 * half);
            terms[2 * half] = _mm_unpacklo_pd(lane0, lane1);
            terms[2 * half + 1] = _mm_unpackhi_pd(lane0, lane1);
        }
    }
};

#if !defined(__clang__)
// Four samples in an AVX2 build: an SSE vector of floats, with one
// instruction each way to four doubles, or a vector of four doubles already.
// The overloads pick by the sample type.
KV_WIDE inline __m128 load_four(const float *from) { return _mm_loadu_ps(from); }
KV_WIDE inline __m256d load_four(const double *from) { return _mm256_loadu_pd(from); }
KV_WIDE inline void store_four(float *to, __m128 value) { _mm_storeu_ps(to, value); }
KV_WIDE inline void store_four(double *to, __m256d value) { _mm256_storeu_pd(to, value); }
KV_WIDE inline __m256d widen_four(__m128 value) { return _mm256_cvtps_pd(value); }
KV_WIDE inline __m256d widen_four(__m256d value) { return value; }
KV_WIDE inline void narrow_four(__m256d value, __m128 *to) { *to = _mm256_cvtpd_ps(value); }
KV_WIDE inline void narrow_four(__m256d value, __m256d *to) { *to = value; }
KV_WIDE inline __m128i truncate_four(__m128 value) { return _mm_cvttps_epi32(value); }
KV_WIDE inline __m128i truncate_four(__m256d value) { return _mm256_cvttpd_epi32(value); }

// Short stretches in the AVX2 build, of float samples. A stretch of fewer
// samples than `short_stretch` is too short to keep the pipes busy, and each
// tap then waits on its chain of roundings. That chain is shortest in two
// lanes with the product taken apart from the sum, off the chain: an add and
// two conversions of two lanes, where the fused tap puts the multiply on the
// chain too and four lanes convert more slowly. So there the AVX2 build
// runs the baseline build's two-lane taps (at 8-sample blocks on the first
// Zen, 75 ns a sample against 97 in four lanes). Double samples are not
// rounded between the taps, and keep the four lanes.
struct PairLanes : BaselineLanes {
    using Short = PairLanes;
    // The conversions of two lanes as such: the compiler's own vector
    // conversion would take a four-lane one, with a move to clear the upper
    // lanes before it, and lengthen every tap's chain.
    KV_WIDE static __m128 narrow(doubles value) { return _mm_cvtpd_ps(value); }
    KV_WIDE static doubles widen(__m128 value) { return _mm_cvtps_pd(value); }
};

// AVX2: four doubles a vector. Its tap fuses the product and the sum into
// one rounding where that changes nothing: the product of two floats is
// exact in double (24 + 24 significant bits, far from both ends of the
// double range), so rounding it and then the sum is rounding the exact sum
// once. The product of two doubles is not, and is rounded apart.
struct WideLanes {
    static constexpr int width = 4;
    static constexpr bool can_split = true;
    using Short = std::conditional_t<kv::sample_digits == 24, PairLanes, WideLanes>;
    using doubles = __m256d;
    using floats = decltype(load_four(static_cast<const t_float *>(nullptr)));
    using ints = std::int32_t __attribute__((vector_size(16)));  // four integers

    KV_WIDE static doubles load(const double *from) { return _mm256_loadu_pd(from); }
    KV_WIDE static void store(double *to, doubles value) { _mm256_storeu_pd(to, value); }
    KV_WIDE static doubles broadcast(const double *from) { return _mm256_broadcast_sd(from); }
    KV_WIDE static floats load_floats(const t_float *from) { return load_four(from); }
    KV_WIDE static void store_floats(t_float *to, floats value) { store_four(to, value); }
    KV_WIDE static doubles widen(floats value) { return widen_four(value); }
    KV_WIDE static floats narrow(doubles value) {
        floats narrowed;
        narrow_four(value, &narrowed);
        return narrowed;
    }
    KV_WIDE static ints truncate(floats value) { return ints(truncate_four(value)); }
    KV_WIDE static doubles widen(ints value) { return _mm256_cvtepi32_pd(__m128i(value)); }
    KV_WIDE static doubles tap(doubles weight, doubles sample, doubles sum) {
        if constexpr (kv::sample_products_exact)
            return _mm256_fmadd_pd(weight, sample, sum);
        else
            return weight * sample + sum;
    }
    // The terms of four table positions, one lane each: the rows of lanes
    // 0 and 2 side by side and those of 1 and 3, then interleaved.
    KV_WIDE static void terms_at(const CubicTerms *table, const std::int32_t *at, doubles *terms) {
        for (int half = 0; half < 2; half++) {
            const auto row = [&](int lane) { return table[at[lane]].term + 2 * half; };
            const doubles even = _mm256_insertf128_pd(
                _mm256_castpd128_pd256(_mm_loadu_pd(row(0))), _mm_loadu_pd(row(2)), 1);
            const doubles odd = _mm256_insertf128_pd(
                _mm256_castpd128_pd256(_mm_loadu_pd(row(1))), _mm_loadu_pd(row(3)), 1);
            terms[2 * half] = _mm256_unpacklo_pd(even, odd);
            terms[2 * half + 1] = _mm256_unpackhi_pd(even, odd);
        }
    }
};
#else
// Clang rejects a call that passes a wide vector from a function not built
// for AVX, although it is inlined into one that is; built with it, both
// builds run two lanes.
using WideLanes = BaselineLanes;
#endif
#else
// Elsewhere the compiler's own vectors of two lanes, one build.
struct BaselineLanes {
    static constexpr int width = 2;
    static constexpr bool can_split = false;
    // The lanes for a stretch of fewer samples than `short_stretch`.
    using Short = BaselineLanes;
    using doubles = double __attribute__((vector_size(16)));
    using floats = t_float __attribute__((vector_size(2 * sizeof(t_float))));
    using ints = std::int32_t __attribute__((vector_size(8)));

    static doubles load(const double *from) {
        doubles value;
        __builtin_memcpy(&value, from, sizeof value);
        return value;
    }
    static void store(double *to, doubles value) { __builtin_memcpy(to, &value, sizeof value); }
    static doubles broadcast(const double *from) { return doubles{*from, *from}; }
    static floats load_floats(const t_float *from) {
        floats value;
        __builtin_memcpy(&value, from, sizeof value);
        return value;
    }
    static void store_floats(t_float *to, floats value) {
        __builtin_memcpy(to, &value, sizeof value);
    }
    static doubles widen(floats value) { return __builtin_convertvector(value, doubles); }
    static floats narrow(doubles value) { return __builtin_convertvector(value, floats); }
    static ints truncate(floats value) { return __builtin_convertvector(value, ints); }
    static doubles widen(ints value) { return __builtin_convertvector(value, doubles); }
    static doubles tap(doubles weight, doubles sample, doubles sum) { return weight * sample + sum; }
    static void terms_at(const CubicTerms *table, const std::int32_t *at, doubles *terms) {
        for (int j = 0; j < 4; j++) terms[j] = doubles{table[at[0]].term[j], table[at[1]].term[j]};
    }
};
using WideLanes = BaselineLanes;
#endif

// One lane in plain doubles, for a lone sample: its chain of roundings is
// the shortest there, as no vector's lanes have to be shuffled.
struct ScalarLanes {
    static constexpr int width = 1;
    using doubles = double;
    using floats = t_float;

    static doubles load(const double *from) { return *from; }
    static void store(double *to, doubles value) { *to = value; }
    static doubles broadcast(const double *from) { return *from; }
    static void store_floats(t_float *to, floats value) { *to = value; }
    static doubles widen(floats value) { return value; }
    static floats narrow(doubles value) { return static_cast<floats>(value); }
    static doubles tap(doubles weight, doubles sample, doubles sum) { return weight * sample + sum; }
};

// The taps, widened once: a float is exactly a double, and a vector
// broadcast of a double comes straight from memory.
constexpr std::array<double, kv::hilbert_taps> tap_weights = [] {
    std::array<double, kv::hilbert_taps> weights{};
    for (int i = 0; i < kv::hilbert_taps; i++) weights[i] = kv::hilbert_coeffs[i];
    return weights;
}();

// Two ways to round a tap's double sum to float. The conversions (to float
// and back) are exact whatever the value, but AMD's processors issue them
// all on one pipe, which then bounds the whole transformer (on the first
// Zen, a vector of two lanes a cycle: a cycle per sample and tap).
// Veltkamp's split is arithmetic alone, on the other pipes: with
// g = d (2^29 + 1), g + (d - g) keeps the upper 24 of the 53 significant
// bits of d, rounded to nearest with ties to even, exactly as the
// conversions round, wherever the float result is a normal number or 0 and
// the double g does not overflow.
constexpr double splitter = 536870913.0;  // 2^29 + 1
// The split keeps a float's 24 bits, so it stands in for the rounding of
// float samples only; double samples are not rounded between the taps.
constexpr bool split_rounds_samples = kv::sample_digits == 24;

template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::doubles split_to_float(
    typename Lanes::doubles sum, typename Lanes::doubles split_by) {
    const typename Lanes::doubles upper = sum * split_by;
    return upper + (sum - upper);
}

// Where the split is exact for every tap: when every sample the taps read is
// 0 or lies between these magnitudes. Every weight is a multiple of 2^-34
// and every such sample one of 2^-92, so every product, every sum of them
// and each of its roundings is 0 or a multiple of 2^-126, the smallest
// normal float; and 100 products of weights below 1 with samples up to 2^64
// stay far from the float range's end. Subnormal, huge and non-finite
// samples take the conversions.
constexpr double smallest_split = 0x1p-69;
constexpr double largest_split = 0x1p64;
static_assert(!split_rounds_samples || [] {
    for (const double weight : tap_weights) {
        const double scaled = weight * 0x1p34;
        if (static_cast<double>(static_cast<long long>(scaled)) != scaled || weight * weight >= 1)
            return false;
    }
    return true;
}(), "every weight is a multiple of 2^-34 and below 1 in magnitude");

// Samples told apart by the bits of their magnitudes, which order them as
// their values do and put every NaN above infinity. Telling them apart by
// bits, not by comparisons, makes a subnormal sample count as one even
// where the processor reads it as 0.
using SampleBits = kv::sample_word;
constexpr SampleBits magnitude_mask = std::numeric_limits<SampleBits>::max() >> 1;
constexpr SampleBits smallest_split_bits =
    std::bit_cast<SampleBits>(static_cast<t_float>(smallest_split));
constexpr SampleBits largest_split_bits =
    std::bit_cast<SampleBits>(static_cast<t_float>(largest_split));

// The magnitudes a window holds: the largest, and the smallest less one, in
// which 0 wraps round to the top and so drops out.
struct Extent {
    SampleBits largest = 0;
    SampleBits smallest_less_one = std::numeric_limits<SampleBits>::max();

    [[gnu::always_inline]] void take(const t_float *from, int count) {
        SampleBits most = largest, least = smallest_less_one;
        for (int m = 0; m < count; m++) {
            const SampleBits size = std::bit_cast<SampleBits>(from[m]) & magnitude_mask;
            most = std::max(most, size);
            least = std::min(least, static_cast<SampleBits>(size - 1));
        }
        largest = most;
        smallest_less_one = least;
    }

    // Whether the split rounds exactly for every tap over these samples.
    bool splits_exactly() const {
        return largest <= largest_split_bits && smallest_less_one >= smallest_split_bits - 1;
    }
};

// The Hilbert transformer's outputs for a group of consecutive samples, the
// first of them at `newest` in a straight window of doubles, tap i of lane l
// reading newest[l - 2i]. Each tap is one double expression, the product of
// two floats plus the running sum, rounded to float: those roundings are part
// of the result, so the taps run in their order and each waits for the one
// before. The sums of neighbouring samples do not wait for each other, so
// `Vectors` vectors of them run side by side, enough to keep the processor
// busy while each one's chain of roundings runs. With `Split`, every second
// vector rounds by the split and the others by the conversions, which keeps
// both kinds of pipe busy at once.
//
// The oscillator's phase is a serial chain of its own, several roundings
// every sample and independent of the taps. Its steps for the group's
// `count` samples are taken here, spread evenly over the taps from the
// first one on (at most one per tap), so that they run in the gaps the taps'
// chains leave instead of after them; `phases` gets the phase of each sample.
template <class Lanes, bool Split, int Vectors>
[[gnu::always_inline]] inline void hilbert_group(const double *newest, int count, double *sums,
                                                 Glide &glide, t_float *phases) {
    static_assert(Vectors * Lanes::width <= kv::hilbert_taps,
                  "a group takes at most one oscillator step per tap");
    Glide oscillator = glide;
    // The steps owed, counted in hundredths of a step: `count` more after
    // each of the 100 taps, and a step whenever a whole one is owed.
    // Starting one hundredth short takes the first step at tap 0 and all
    // `count` of them by the last tap.
    int stepped = 0, owed = kv::hilbert_taps - 1;
    const auto split_by = Lanes::broadcast(&splitter);
    typename Lanes::doubles h[Vectors];
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; v++) h[v] = typename Lanes::doubles{};
    for (int i = 0; i < kv::hilbert_taps; i++) {
        const auto weight = Lanes::broadcast(&tap_weights[i]);
        const double *taps = newest - 2 * i;
#pragma GCC unroll 16
        for (int v = 0; v < Vectors; v++) {
            const auto sum = Lanes::tap(weight, Lanes::load(taps + Lanes::width * v), h[v]);
            if constexpr (Split) {
                if (v % 2 == 1) {
                    h[v] = split_to_float<Lanes>(sum, split_by);
                    continue;
                }
            }
            h[v] = Lanes::widen(Lanes::narrow(sum));
        }
        owed += count;
        if (owed >= kv::hilbert_taps) {
            owed -= kv::hilbert_taps;
            phases[stepped++] = oscillator.next();
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; v++) Lanes::store(sums + Lanes::width * v, h[v]);
    glide = oscillator;
}

// Groups as wide as a build keeps busy: 16 vectors of four lanes, 8 of two;
// with the split, whose chains hold a second register each, 8 of either.
template <class Lanes, bool Split>
constexpr int widest_group = Lanes::width == 4 && !Split ? 16 : 8;

// Lanes past the last sample that a vector may compute: a last vector that
// is only partly filled reads that far into the window and the phases (which
// hold zeros there), and writes that far into the sums (which are dropped).
constexpr int overrun = 4;

// A group of `vectors` vectors, a power of two up to the widest.
template <class Lanes, bool Split, int Vectors = widest_group<Lanes, Split>>
[[gnu::always_inline]] inline void hilbert_group_of(int vectors, const double *newest, int count,
                                                    double *sums, Glide &glide,
                                                    t_float *phases) {
    if constexpr (Vectors > 1) {
        if (vectors < Vectors)
            return hilbert_group_of<Lanes, Split, Vectors / 2>(vectors, newest, count, sums,
                                                               glide, phases);
    }
    hilbert_group<Lanes, Split, Vectors>(newest, count, sums, glide, phases);
}

// Stretches shorter than this run in the build's `Short` lanes.
constexpr int short_stretch = 16;

// The sums and phases of `count` samples from `newest` on: whole groups of
// the widest kind, then smaller ones for what is left, down to one vector.
template <class Lanes, bool Split>
[[gnu::always_inline]] inline void hilbert_sums(const double *newest, int count, double *sums,
                                                Glide *glide, t_float *phases) {
    static_assert(Lanes::width <= overrun);
    if constexpr (!std::is_same_v<typename Lanes::Short, Lanes>) {
        if (count < short_stretch)
            return hilbert_sums<typename Lanes::Short, false>(newest, count, sums, glide, phases);
    }
    for (int k = 0; k < count;) {
        if (count - k == 1) {
            hilbert_group<ScalarLanes, false, 1>(newest + k, 1, sums + k, *glide, phases + k);
            break;
        }
        const unsigned whole = static_cast<unsigned>(count - k) / Lanes::width;
        const int vectors = std::min(widest_group<Lanes, Split>,
                                     whole == 0 ? 1 : static_cast<int>(std::bit_floor(whole)));
        const int lanes = vectors * Lanes::width;
        hilbert_group_of<Lanes, Split>(vectors, newest + k, std::min(lanes, count - k), sums + k,
                                       *glide, phases + k);
        k += lanes;
    }
}

// The cubic at fraction x in every lane, unrounded, from the terms of each
// lane's table position.
template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::doubles cubic_at(const CubicTerms *table,
                                                               const std::int32_t *at,
                                                               const typename Lanes::doubles &x) {
    typename Lanes::doubles terms[4];
    Lanes::terms_at(table, at, terms);
    return terms[0] + 0.5f * x * (terms[1] + x * (terms[2] + x * terms[3]));
}

// The outlets of `count` samples, given the phase before each, the Hilbert
// sums, and the delayed branch 100 samples before each, a vector at a time;
// every lane stands alone here.
//
// The phase lies within 0..64, so its floor is its truncation, which one
// conversion gives for a whole vector, exactly: this is the integer that
// the 1.5 * 2^23 addition to the floored phase would give. The fraction
// left is a float exactly, so it needs no rounding.
template <class Lanes>
[[gnu::always_inline]] inline void shift_outputs(const CubicTerms *terms, const t_float *phases,
                                                 const double *sums, const double *delayed,
                                                 int count, t_float *left, t_float *right) {
    using doubles = typename Lanes::doubles;
    for (int k = 0; k < count; k += Lanes::width) {
        const auto phase = Lanes::load_floats(phases + k);
        const auto q = Lanes::truncate(phase);
        const doubles x = Lanes::widen(phase) - Lanes::widen(q);
        std::int32_t sine_at[Lanes::width], cosine_at[Lanes::width];
        for (int l = 0; l < Lanes::width; l++) {
            sine_at[l] = q[l] & sine_mask;
            cosine_at[l] = (q[l] + quarter_period) & sine_mask;
        }
        const doubles sn = cubic_at<Lanes>(terms, sine_at, x);
        const doubles cs = cubic_at<Lanes>(terms, cosine_at, x);
        const doubles p = Lanes::widen(Lanes::narrow(sn * Lanes::load(sums + k)));
        const doubles cos_branch = cs * Lanes::load(delayed + k);
        // The left outlet takes the cosine branch before its rounding to
        // float, the right one after it.
        const auto to_left = Lanes::narrow((cos_branch - p) * 0.5f);
        const auto to_right = Lanes::narrow((Lanes::widen(Lanes::narrow(cos_branch)) + p) * 0.5f);
        if (count - k >= Lanes::width) {
            Lanes::store_floats(left + k, to_left);
            Lanes::store_floats(right + k, to_right);
        } else {
            // The last vector, only partly made of samples.
            t_float last_left[Lanes::width], last_right[Lanes::width];
            Lanes::store_floats(last_left, to_left);
            Lanes::store_floats(last_right, to_right);
            for (int l = 0; l < count - k; l++) {
                left[k + l] = last_left[l];
                right[k + l] = last_right[l];
            }
        }
    }
}

// The ring's samples from position `from` on, `count` of them, widened into
// `to`, in at most two straight stretches split where the ring wraps.
[[gnu::always_inline]] inline void widen_from_ring(const t_float *ring, int from, int count,
                                                   double *to) {
    const int first = std::min(count, ring_size - from);
    for (int m = 0; m < first; m++) to[m] = ring[from + m];
    for (int m = first; m < count; m++) to[m] = ring[m - first];
}

// Whether the split rounds exactly over the window of a chunk: the history
// from ring position `from` on, then the chunk's `count` inputs.
[[gnu::always_inline]] inline bool window_splits_exactly(const t_float *ring, int from,
                                                         const t_sample *in, int count) {
    Extent extent;
    const int first = std::min(history, ring_size - from);
    extent.take(ring + from, first);
    extent.take(ring, history - first);
    extent.take(in, count);
    return extent.splits_exactly();
}

// `count` samples into the ring from position `at` on.
[[gnu::always_inline]] inline void write_to_ring(t_float *ring, int at, const t_sample *from,
                                                 int count) {
    for (int k = 0; k < count; k++) ring[(at + k) & ring_mask] = from[k];
}

// One stretch of a block, `count` samples from `in` on, the ring's current
// sample at `pos`; `split` lets the taps round by the split where the build
// can and where it is exact.
template <class Lanes>
[[gnu::always_inline]] inline void shift_chunk(const t_sample *in, t_float *ring, int pos,
                                               int count, const CubicTerms *terms, Glide *glide,
                                               t_sample *out_left, t_sample *out_right,
                                               bool split) {
    // The window: the history before the chunk, from the ring, then the
    // chunk's inputs, all widened to double (exactly). Every input of the
    // chunk is read before any output of it is written: both outlets may
    // share the input's vector. The history is taken before the inputs go
    // into the ring, whose oldest samples they overwrite.
    double window[history + chunk + overrun];
    const int oldest = (pos - history) & ring_mask;
    widen_from_ring(ring, oldest, history, window);
    double *newest = window + history;
    for (int k = 0; k < count; k++) newest[k] = in[k];
    std::fill_n(newest + count, overrun, 0.0);
    // A lone sample runs in plain doubles with the conversions whatever
    // the window holds.
    const bool by_split = split_rounds_samples && Lanes::can_split && split && count > 1 &&
                          window_splits_exactly(ring, oldest, in, count);
    write_to_ring(ring, pos, in, count);

    double sums[chunk + overrun];
    t_float phases[chunk + overrun];
    std::fill_n(phases + count, overrun, 0.0f);
    if (by_split)
        hilbert_sums<Lanes, Lanes::can_split>(newest, count, sums, glide, phases);
    else
        hilbert_sums<Lanes, false>(newest, count, sums, glide, phases);
    shift_outputs<Lanes>(terms, phases, sums, newest - delay, count, out_left, out_right);
}

t_int *freqshift_perform(t_int *w) {
    t_freqshift *x = kv::record<t_freqshift>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out_left = kv::samples(w, 3);
    t_sample *out_right = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    Shifter *s = kv::channel_state<Shifter>(w, 6);
    // An empty block neither plays nor glides: ramp_start must not jump ahead.
    if (n <= 0) return w + 7;

    // The host stores a new shift only between two perform calls. The glide
    // spreads over the n samples of this call, so it ends at the target
    // whatever the block size of the canvas the object runs in.
    const t_float target =
        static_cast<t_float>(clip_to_range(x->shift, lowest_shift, highest_shift));
    Glide glide{.phase = s->phase,
                .freq = s->ramp_start,
                .inc = static_cast<t_float>((static_cast<double>(target) - s->ramp_start) / n),
                .step = period / x->sr};
    const bool split = kv::split_rounding();
    for (int start = 0; start < n; start += chunk) {
        const int count = std::min(chunk, n - start);
        kv::run_widest<shift_chunk<WideLanes>, shift_chunk<BaselineLanes>>(
            in + start, s->ring, s->ring_pos, count, x->terms, &glide, out_left + start,
            out_right + start, split);
        s->ring_pos = (s->ring_pos + count) & ring_mask;
    }
    s->phase = glide.phase;
    s->ramp_start = target;
    return w + 7;
}

// The clean mode. The phase splitter holds its 90 degrees from this far
// above 0 Hz to as far below half the rate.
constexpr double clean_band_edge = 20;
// Its oscillator reads where the table's would: one table position ahead of
// the phase.
constexpr double clean_ahead = 1.0 / sine_size;

// The shift the clean mode runs at: the requested one within -10000..10000
// Hz, exactly (an infinity at its end), NaN as 0.
t_float clean_target(t_float shift) {
    if (!(shift == shift)) return 0;
    return std::clamp(shift, -highest_shift, highest_shift);
}

// One stretch of up to a chunk: both branches of the splitter, then the
// outlets. x[-1] is the input before the stretch.
template <class Split>
[[gnu::always_inline]] inline void clean_chunk(const kv::PhaseSplitter::Coefficients *c,
                                               kv::PhaseSplitter::State *state, const double *x,
                                               int count, const kv::ShiftGlide *glide, int first,
                                               t_sample *down, t_sample *up) {
    double a[chunk], b[chunk];
    Split::run(*c, *state, x, count, a, b);
    kv::shift_outputs(*glide, first, count, a, b, down, up);
}

t_int *freqshift_clean_perform(t_int *w) {
    t_freqshift *x = kv::record<t_freqshift>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out_left = kv::samples(w, 3);
    t_sample *out_right = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    Shifter *s = kv::channel_state<Shifter>(w, 6);
    if (n <= 0) return w + 7;

    const t_float target = clean_target(x->shift);
    const kv::ShiftGlide glide = kv::ShiftGlide::of(
        s->clean_phase + clean_ahead, s->ramp_start,
        (static_cast<double>(target) - s->ramp_start) / n,
        x->clean_rate > 0 ? 1.0 / x->clean_rate : 0.0);
    for (int start = 0; start < n; start += chunk) {
        const int count = std::min(chunk, n - start);
        // The stretch's inputs, widened, behind the one before them; all
        // read before any output is written, as the outlets may share the
        // input's vector. The delay line goes on filling, so that the
        // default design takes over seamlessly when the mode goes off.
        double window[chunk + 1];
        window[0] = kv::PhaseSplitter::previous_input(s->split);
        for (int k = 0; k < count; k++) window[k + 1] = in[start + k];
        write_to_ring(s->ring, s->ring_pos, in + start, count);
        s->ring_pos = (s->ring_pos + count) & ring_mask;
        kv::run_widest<clean_chunk<kv::WidestSplit>, clean_chunk<kv::BaselineSplit>>(
            &x->coefficients, &s->split, window + 1, count, &glide, start, out_left + start,
            out_right + start);
        // A NaN or an infinity that came in would stay in the splitter for
        // ever: the rest of this stretch carries it, the next starts from
        // silence.
        if (!kv::PhaseSplitter::finite(s->split)) s->split = {};
    }
    const double phase = glide.phase_after(n) - clean_ahead;
    s->clean_phase = phase < 0 ? phase + 1 : phase;
    s->ramp_start = target;
    return w + 7;
}

void freqshift_dsp(t_freqshift *x, t_signal **sp) {
    // The rate of the signal this object runs in: it follows a change of the
    // host's rate and the resampling of a [block~] with an oversampling factor.
    x->sr = sp[0]->s_sr;
    if (!x->clean) {
        kv::add_perform<1, 2>(freqshift_perform, x, sp, x->state);
        return;
    }
    // The splitter's coefficients for this rate, made when it changes. The
    // band's edge stays within a millionth and an eighth of the rate, so
    // that absurd rates still give stable all-passes (no rate, or an
    // infinite one, those of 44.1 kHz).
    if (x->clean_rate != x->sr) {
        const double rate = x->sr > 0 && x->sr < 1e300 ? x->sr : 44100.0;
        const double edge = std::clamp(clean_band_edge / rate, 1e-6, 0.125);
        x->coefficients = kv::PhaseSplitter::design(rate, edge * rate);
        x->clean_rate = x->sr;
    }
    kv::add_perform<1, 2>(freqshift_clean_perform, x, sp, x->state);
}

void freqshift_free(t_freqshift *x) {
    x->state.release();
    if (x->sine) freebytes(x->sine, sine_size * sizeof(t_float));
    if (x->terms) freebytes(x->terms, sine_size * sizeof(CubicTerms));
}

// "clear", and the start of a fresh object: every channel as it starts; the
// shift, the sample rate, the sine table and its interpolation terms stay.
void freqshift_clear(t_freqshift *x) {
    x->state.clear();
}

// "clean <float>": 0 (and NaN) is the default design, any other value the
// clean one; a change rebuilds the DSP chain, which picks the perform
// routine. Every channel's oscillator goes on from the same angle, turned
// from one phase into the other exactly (so that on and then off leaves the
// object as it was); the splitter starts from silence.
void freqshift_clean(t_freqshift *x, t_floatarg on) {
    const bool clean = kv::mode_on(on);
    if (clean == x->clean) return;
    x->clean = clean;
    for (int c = 0; c <= x->state.more_size; c++) {
        Shifter *s = x->state.channel(c);
        if (clean) {
            s->clean_phase = static_cast<double>(s->phase) / period;
            if (s->clean_phase >= 1) s->clean_phase -= 1;
            s->split = {};
        } else {
            s->phase = static_cast<t_float>(s->clean_phase * period);
        }
    }
    canvas_update_dsp();
}

void *freqshift_new(t_floatarg shift) {
    t_freqshift *x = kv::new_record<t_freqshift>(freqshift_class);
    kv::signal_outlets(&x->x_obj, 2);
    kv::float_inlets(&x->x_obj, &x->shift);
    x->sr = sys_getsr();
    x->sine = static_cast<t_float *>(getbytes(sine_size * sizeof(t_float)));
    if (x->sine) x->terms = static_cast<CubicTerms *>(getbytes(sine_size * sizeof(CubicTerms)));
    if (!x->terms) {
        // The host then reports that the object could not be created. pd_free
        // runs freqshift_free, which releases whichever buffers were given.
        pd_free(&x->x_obj.ob_pd);
        return nullptr;
    }
    freqshift_clear(x);
    x->f = 0;
    x->clean = false;
    x->clean_rate = 0;
    for (int i = 0; i < sine_size; i++)
        x->sine[i] = static_cast<t_float>(std::sin(i * two_pi / static_cast<double>(sine_size)));
    table_terms(x->sine, x->terms);
    x->shift = kv::arg_or_default(shift, 0);
    return x;
}

}  // namespace

void freqshift_setup() {
    freqshift_class = kv::signal_class<t_freqshift>(
        "kv_freqshift~", nullptr, kv::as_new(freqshift_new), kv::as_method(freqshift_free),
        kv::as_method(freqshift_dsp), A_DEFFLOAT);
    if (freqshift_class)
        class_addmethod(freqshift_class, kv::as_method(freqshift_clean), gensym("clean"), A_FLOAT,
                        A_NULL);
    kv::clear_method(freqshift_class, freqshift_clear);
}
