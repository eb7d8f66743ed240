// kv_freqshift~: frequency shifter (single-sideband modulation). The input
// runs through a Hilbert transformer and, beside it, through a plain delay; a
// quadrature oscillator read from a 64-entry sine table multiplies the first
// branch by its sine and the second by its cosine. Half the difference of the
// two products goes left (mainly shifted down), half their sum right (mainly
// shifted up). The shift is clamped to 0..10000 Hz and glides linearly to a
// new value over one block.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/classes.hpp"
#include "core/skeleton.hpp"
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
constexpr int lanes = 16;  // samples whose Hilbert sums are computed side by side
static_assert(2 * (kv::hilbert_taps - 1) < ring_size && delay < ring_size,
              "every sample the taps and the delay read is still in the ring");
static_assert(period == sine_size);
static_assert(2 * (kv::hilbert_taps - 1) + lanes <= ring_size,
              "a group's inputs, written ahead, overwrite nothing a tap still reads");

struct t_freqshift {
    t_object x_obj;
    t_float shift;       // requested shift in Hz, as received; clamped to 0..10000 when read
    t_float *ring;       // the last 256 input samples
    int ring_pos;        // where the current input sample goes, 0..255
    t_float sr;          // sample rate in Hz of the signal the object runs in
    t_float ramp_start;  // frequency in Hz at which the next block's glide starts
    t_float phase;       // oscillator phase in sine-table positions, 0..64 (64 included)
    t_float *sine;       // one period of a sine, 64 entries
    t_float f;           // main signal inlet's scalar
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

// The integer value of an integral float below 2^22 in magnitude, without a
// conversion routine: added to 1.5 * 2^23, the float's low mantissa bits hold
// the integer, and the magic number's own bits cancel out.
std::int32_t float_to_int(t_float x) {
    constexpr t_float magic = 12582912.0f;
    return std::bit_cast<std::int32_t>(x + magic) - std::bit_cast<std::int32_t>(magic);
}

// 4-point cubic (Catmull-Rom) between b (t = 0) and c (t = 1), a and d being
// the outer neighbours; evaluated in double and returned unrounded.
double cubic_interpolate(t_float t, t_float a, t_float b, t_float c, t_float d) {
    const double x = t, ya = a, yb = b, yc = c, yd = d;
    return yb + 0.5f * x *
                    ((yc - ya) + x * ((4.0f * yc + 2.0f * ya - 5.0f * yb - yd) +
                                      x * (3.0f * (yb - yc) - ya + yd)));
}

// The sine table read four entries from `first` on, every index wrapped, at
// fraction t: one table position ahead of the phase, as the interpolation
// lies between entries first + 1 and first + 2.
double table_read(const t_float *sine, std::int32_t first, t_float t) {
    return cubic_interpolate(t, sine[first & sine_mask], sine[(first + 1) & sine_mask],
                             sine[(first + 2) & sine_mask], sine[(first + 3) & sine_mask]);
}

// The Hilbert transformer's outputs for `Count` consecutive samples, the
// first at ring position `pos`. Each tap is one double expression rounded to
// float, in tap order: the running sum's roundings are part of the result, so
// the order cannot change, and every tap waits for the one before. The sums
// of neighbouring samples do not wait for each other, so several run side by
// side.
template <int Count>
void hilbert(const t_float *ring, int pos, t_float *sums) {
    for (int k = 0; k < Count; k++) sums[k] = 0;
    for (int i = 0; i < kv::hilbert_taps; i++) {
        const double c = kv::hilbert_coeffs[i];
        for (int k = 0; k < Count; k++)
            sums[k] = static_cast<t_float>(c * ring[(pos + k - 2 * i) & ring_mask] + sums[k]);
    }
}

// One sample's advance of the oscillator, kept within 0..64. Exactly 64 is
// left as it is; its table reads wrap to entries 0 to 3. The glide's float
// steps can overshoot 0 Hz at the end of a long falling glide, running the
// phase backwards, hence the wrap from below.
//
// The wrap takes off (or adds) as many whole periods at once as subtracting
// (adding) 64 again and again would, to the bit: below 2^30 every one of those
// steps is exact, so their sum is too. Unlike such a loop it also ends for a
// phase whose float spacing exceeds a period, which an absurdly low sample
// rate could bring; a phase that is not a number starts again at 0.
t_float advance_phase(t_float phase, t_float freq, t_float step) {
    phase = static_cast<t_float>(phase + static_cast<double>(freq) * step);
    if (phase > period) phase -= period * (std::ceil(phase / period) - 1.0f);
    if (phase < 0) phase += period * std::ceil(-phase / period);
    return phase >= 0 && phase <= period ? phase : 0.0f;
}

t_int *freqshift_perform(t_int *w) {
    t_freqshift *x = kv::record<t_freqshift>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out_left = kv::samples(w, 3);
    t_sample *out_right = kv::samples(w, 4);
    const int n = kv::length(w, 5);
    // An empty block neither plays nor glides: ramp_start must not jump ahead.
    if (n <= 0) return w + 6;

    // The host stores a new shift only between two perform calls. The glide
    // spreads over the n samples of this call, so it ends at the target
    // whatever the block size of the canvas the object runs in.
    const t_float target =
        static_cast<t_float>(clip_to_range(x->shift, lowest_shift, highest_shift));
    const t_float inc = static_cast<t_float>((static_cast<double>(target) - x->ramp_start) / n);
    const t_float step = period / x->sr;  // table positions per sample for each hertz
    t_float freq = x->ramp_start;
    t_float *ring = x->ring;
    const t_float *sine = x->sine;
    int pos = x->ring_pos;
    t_float phase = x->phase;
    for (int start = 0; start < n; start += lanes) {
        const int count = std::min(lanes, n - start);
        // The inputs of a group are taken into the ring before any output of
        // it is written: both outlets may share the input's vector. Writing
        // ahead is safe, as the oldest sample any tap reads is 198 back.
        for (int k = 0; k < count; k++) ring[(pos + k) & ring_mask] = in[start + k];
        t_float h[lanes];
        if (count == lanes) {
            hilbert<lanes>(ring, pos, h);
        } else {
            for (int k = 0; k < count; k++) hilbert<1>(ring, pos + k, &h[k]);
        }
        for (int k = 0; k < count; k++) {
            const int j = start + k;
            const t_float d = ring[(pos - delay) & ring_mask];
            const std::int32_t q =
                float_to_int(static_cast<t_float>(std::floor(static_cast<double>(phase))));
            const t_float t = static_cast<t_float>(static_cast<double>(phase) - q);
            const double sn = table_read(sine, q, t);
            const double cs = table_read(sine, (q + quarter_period) & sine_mask, t);
            const t_float p = static_cast<t_float>(sn * h[k]);
            const double cos_branch = cs * d;
            // The left outlet takes the cosine branch before its rounding to
            // float, the right one after it.
            out_left[j] = static_cast<t_sample>((cos_branch - p) * 0.5f);
            const t_float cos_branch_float = static_cast<t_float>(cos_branch);
            out_right[j] =
                static_cast<t_sample>((static_cast<double>(cos_branch_float) + p) * 0.5f);
            pos = (pos + 1) & ring_mask;
            phase = advance_phase(phase, freq, step);
            freq = freq + inc;
        }
    }
    x->ring_pos = pos;
    x->phase = phase;
    x->ramp_start = target;
    return w + 6;
}

void freqshift_dsp(t_freqshift *x, t_signal **sp) {
    // The rate of the signal this object runs in: it follows a change of the
    // host's rate and the resampling of a [block~] with an oversampling factor.
    x->sr = sp[0]->s_sr;
    kv::add_perform<3>(freqshift_perform, x, sp);
}

void freqshift_free(t_freqshift *x) {
    if (x->ring) freebytes(x->ring, ring_size * sizeof(t_float));
    if (x->sine) freebytes(x->sine, sine_size * sizeof(t_float));
}

// "clear", and the start of a fresh object: an empty delay line, the
// oscillator at phase 0 and the glide starting from 0 Hz; the shift, the
// sample rate and the sine table stay.
void freqshift_clear(t_freqshift *x) {
    std::fill(x->ring, x->ring + ring_size, 0.0f);
    x->ring_pos = 0;
    x->ramp_start = 0;
    x->phase = 0;
}

void *freqshift_new(t_floatarg shift) {
    t_freqshift *x = kv::new_record<t_freqshift>(freqshift_class);
    kv::signal_outlets(&x->x_obj, 2);
    kv::float_inlets(&x->x_obj, &x->shift);
    x->sr = sys_getsr();
    x->ring = static_cast<t_float *>(getbytes(ring_size * sizeof(t_float)));
    if (x->ring) x->sine = static_cast<t_float *>(getbytes(sine_size * sizeof(t_float)));
    if (!x->sine) {
        // The host then reports that the object could not be created. pd_free
        // runs freqshift_free, which releases whichever buffer was given.
        pd_free(&x->x_obj.ob_pd);
        return nullptr;
    }
    freqshift_clear(x);
    x->f = 0;
    for (int i = 0; i < sine_size; i++)
        x->sine[i] = static_cast<t_float>(std::sin(i * two_pi / static_cast<double>(sine_size)));
    x->shift = kv::arg_or_default(shift, 0);
    return x;
}

}  // namespace

void freqshift_setup() {
    freqshift_class = kv::signal_class<t_freqshift>(
        "kv_freqshift~", nullptr, kv::as_new(freqshift_new), kv::as_method(freqshift_free),
        kv::as_method(freqshift_dsp), A_DEFFLOAT);
    kv::clear_method(freqshift_class, freqshift_clear);
}
