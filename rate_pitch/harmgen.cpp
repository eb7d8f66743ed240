// kv_harmgen~: a harmonic generator. Every sample goes through the weighted
// sum of the Chebyshev polynomials T1 to T10, so a full-scale cosine comes out
// as its first ten harmonics with the ten weights; a one-pole DC blocker
// follows, to remove the offset the even harmonics leave on a quiet input.

#include <array>
#include <cmath>
#include <cstddef>

#include "core/classes.hpp"
#include "core/denormal.hpp"
#include "core/skeleton.hpp"
#include "core/vectors.hpp"
#include "rate_pitch/harmgen.hpp"

namespace {

constexpr std::size_t harmonics = 10;

// The DC blocker's memory, one per channel; both 0 in a fresh object.
struct DcMemory {
    t_float prev_in;   // the previous shaper output
    t_float prev_out;  // the previous output sample
};

struct t_harmgen {
    t_object x_obj;
    // Weight of harmonic k, the coefficient of Tk before normalisation; any
    // sign, a negative weight inverts its harmonic.
    t_float amp1, amp2, amp3, amp4, amp5, amp6, amp7, amp8, amp9, amp10;
    kv::Channels<DcMemory> dc;  // per channel
    t_float f;                  // main signal inlet's scalar
};

t_class *harmgen_class;

std::array<t_float *, harmonics> weight_fields(t_harmgen *x) {
    return {&x->amp1, &x->amp2, &x->amp3, &x->amp4, &x->amp5,
            &x->amp6, &x->amp7, &x->amp8, &x->amp9, &x->amp10};
}

}  // namespace

namespace kv {

namespace {

// The downward recurrence of the Chebyshev-to-power conversion. d and e trade
// places as it runs; each of their entries is a float, so every assignment
// below rounds, while the arithmetic of one assignment is done in `Real`.
template <class Real>
void cheb_recurrence(const HarmgenCoefficients &c, HarmgenCoefficients &d) {
    constexpr int top = harmgen_terms - 1;
    HarmgenCoefficients e{};
    d.fill(0.0f);
    d[0] = c[top];
#pragma GCC unroll 16
    for (int j = top - 1; j >= 1; j--) {
#pragma GCC unroll 16
        for (int k = harmgen_terms - j; k >= 1; k--) {
            const t_float kept = d[k];
            d[k] = static_cast<t_float>(static_cast<Real>(2) * d[k - 1] - e[k]);
            e[k] = kept;
        }
        const t_float kept = d[0];
        d[0] = static_cast<t_float>(static_cast<Real>(c[j]) - e[0]);
        e[0] = kept;
    }
#pragma GCC unroll 16
    for (int j = top; j >= 1; j--)
        d[j] = static_cast<t_float>(static_cast<Real>(d[j - 1]) - e[j]);
    // The constant term counts half of c[0], halved in double: half a float
    // need not be a float.
    d[0] = static_cast<t_float>(0.5 * c[0] - e[0]);
}

}  // namespace

// Each assignment is specified as double arithmetic rounded to float. Its
// operands are floats, and doubling a float is exact unless it overflows;
// for a difference x - y of floats, the double result rounded to float is the
// float difference itself (a double holds more than twice a float's 24 bits
// plus two, so rounding twice never differs from rounding once). So the
// recurrence may run in float, which shortens its chain of conversions, as
// long as no doubling overflows. Each pass at most triples the largest
// magnitude, so from coefficients within 2^100 the entries stay below 2^118;
// other coefficients, NaN and infinities included, take the double form.
void cheb_to_poly(const HarmgenCoefficients &c, HarmgenCoefficients &d) {
    int outside = 0;
    for (const t_float v : c) outside |= !(std::fabs(v) <= 0x1p100f);
    if (outside == 0)
        cheb_recurrence<float>(c, d);
    else
        cheb_recurrence<double>(c, d);
}

}  // namespace kv

namespace {

// The Chebyshev coefficients of one block: the weights scaled so that their
// magnitudes sum to at most 1, which keeps the shaper within [-1, 1] for
// inputs within [-1, 1]. Weights whose magnitudes sum below 1 are left as
// they are, never scaled up. c[0] stays 0: no constant term.
kv::HarmgenCoefficients normalised(const std::array<t_float, harmonics> &weights) {
    double magnitude = 0.0;
    for (const t_float weight : weights) magnitude += std::fabs(static_cast<double>(weight));
    const t_float gain =
        magnitude >= 1.0 ? static_cast<t_float>(1.0 / static_cast<t_float>(magnitude)) : 1.0f;
    kv::HarmgenCoefficients c{};
    for (std::size_t k = 1; k <= harmonics; k++)
        c[k] = static_cast<t_float>(static_cast<double>(gain) * weights[k - 1]);
    return c;
}

// The power-series coefficients widened to double once per block, so that
// the shaper's loop converts nothing but its samples.
using Powers = std::array<double, kv::harmgen_terms>;

// The shaper polynomial at x by Horner's rule, evaluated in double and
// rounded once at the end.
inline t_float shape(const Powers &d, t_sample x) {
    double y = d[kv::harmgen_terms - 1];
    for (int k = kv::harmgen_terms - 2; k >= 0; k--) y = y * x + d[k];
    return static_cast<t_float>(y);
}

// One-pole, one-zero high-pass: pole 0.999, zero at DC. A NaN or an infinity
// would stay in its feedback for ever, so a step that leaves the output non
// finite clears the state and gives 0; the next finite shaper output then
// starts afresh. The output, which it keeps, is rounded flushed, as x86 Pd
// rounds it: on a quiet input it decays by 0.999 per sample into the
// subnormal range and, rounded there, would stop shrinking.
struct DcBlocker {
    static constexpr t_float pole = 0.999f;
    t_float prev_in;
    t_float prev_out;

    // Runs the shaped samples y of a stretch through the blocker: each output
    // is pole * prev_out + y - prev_in, in double, rounded to float. The
    // product of two floats is exact in double, so rounding the product and
    // then the sum is rounding the exact sum once: what a fused multiply-add
    // does, one rounding sooner along the feedback chain, which sets the pace
    // here. The state stays in locals for the stretch, where the compiler
    // keeps it in registers.
    template <bool fused>
    [[gnu::always_inline]] void run(const t_float *shaped, t_sample *out, int n) {
        t_float in_1 = prev_in, out_1 = prev_out;
        for (int i = 0; i < n; i++) {
            const t_float y = shaped[i];
            const double fed_back = static_cast<double>(out_1);
            double sum;
            if constexpr (fused)
                sum = __builtin_fma(static_cast<double>(pole), fed_back, static_cast<double>(y));
            else
                sum = pole * fed_back + y;
            out_1 = kv::to_float_flushed(sum - in_1);
            in_1 = y;
            if (!std::isfinite(out_1)) in_1 = out_1 = 0.0f;
            out[i] = out_1;
        }
        prev_in = in_1;
        prev_out = out_1;
    }
};

// The shaper is independent per sample and vectorises; the blocker is a
// serial chain. So each stretch of a block is shaped first, into a buffer on
// the stack (nothing is allocated), and then blocked; the two loops are
// separate calls, so that neither keeps the other's registers busy. Each
// stretch's inputs are all read before its outputs are written: in place is
// fine.
[[gnu::always_inline]] inline void shape_stretch(const t_sample *in, t_float *shaped, int n,
                                                 const Powers *d) {
    for (int i = 0; i < n; i++) shaped[i] = shape(*d, in[i]);
}

template <bool fused>
[[gnu::always_inline]] inline DcBlocker block_stretch(const t_float *shaped, t_sample *out,
                                                      int n, DcBlocker dc) {
    dc.run<fused>(shaped, out, n);
    return dc;
}

t_int *harmgen_perform(t_int *w) {
    t_harmgen *x = kv::record<t_harmgen>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    DcMemory *memory = kv::channel_state<DcMemory>(w, 5);
    // The weights are read once per block; the conversion runs every block,
    // changed weights or not.
    std::array<t_float, harmonics> weights;
    const auto fields = weight_fields(x);
    for (std::size_t k = 0; k < harmonics; k++) weights[k] = *fields[k];
    kv::HarmgenCoefficients d;
    kv::cheb_to_poly(normalised(weights), d);
    Powers powers;
    for (int k = 0; k < kv::harmgen_terms; k++) powers[k] = d[k];
    DcBlocker dc{memory->prev_in, memory->prev_out};
    constexpr int stretch = 64;
    t_float shaped[stretch];
    for (int start = 0; start < n; start += stretch) {
        const int m = n - start < stretch ? n - start : stretch;
        kv::run_widest<shape_stretch>(in + start, shaped, m, &powers);
        // The wide build has FMA for the blocker's chain; the baseline has not.
        dc = kv::run_widest<block_stretch<true>, block_stretch<false>>(shaped, out + start, m, dc);
    }
    *memory = {dc.prev_in, dc.prev_out};
    return w + 6;
}

void harmgen_dsp(t_harmgen *x, t_signal **sp) {
    kv::add_perform<1, 1>(harmgen_perform, x, sp, x->dc);
}

void harmgen_free(t_harmgen *x) {
    x->dc.release();
}

// "clear": the DC blocker starts again from rest, as in a fresh object; the
// weights stay.
void harmgen_clear(t_harmgen *x) {
    x->dc.clear();
}

// The k-th creation atom as a float: a symbol, or an atom that is not there,
// counts as 0.
t_float atom_float(int argc, const t_atom *argv, std::size_t k) {
    if (k >= static_cast<std::size_t>(argc) || argv[k].a_type != A_FLOAT) return 0.0f;
    return argv[k].a_w.w_float;
}

// Up to ten weights, harmonic 1 first; atoms after the tenth are ignored. A
// weight of 0 (or one not given) gives 1, so 0 can only be set at its inlet.
void *harmgen_new(t_symbol *, int argc, t_atom *argv) {
    t_harmgen *x = kv::new_record<t_harmgen>(harmgen_class);
    kv::signal_outlets(&x->x_obj, 1);
    const auto fields = weight_fields(x);
    for (t_float *field : fields) kv::float_inlets(&x->x_obj, field);
    x->f = 0;
    harmgen_clear(x);
    for (std::size_t k = 0; k < harmonics; k++)
        *fields[k] = kv::arg_or_default(atom_float(argc, argv, k), 1);
    return x;
}

}  // namespace

void harmgen_setup() {
    harmgen_class = kv::signal_class<t_harmgen>("kv_harmgen~", nullptr, kv::as_new(harmgen_new),
                                                kv::as_method(harmgen_free),
                                                kv::as_method(harmgen_dsp), A_GIMME);
    kv::clear_method(harmgen_class, harmgen_clear);
}
