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
#include "rate_pitch/harmgen.hpp"

namespace {

constexpr std::size_t harmonics = 10;

struct t_harmgen {
    t_object x_obj;
    // Weight of harmonic k, the coefficient of Tk before normalisation; any
    // sign, a negative weight inverts its harmonic.
    t_float amp1, amp2, amp3, amp4, amp5, amp6, amp7, amp8, amp9, amp10;
    t_float dc_prev_in;   // DC blocker: the previous shaper output
    t_float dc_prev_out;  // DC blocker: the previous output sample
    t_float f;            // main signal inlet's scalar
};

t_class *harmgen_class;

std::array<t_float *, harmonics> weight_fields(t_harmgen *x) {
    return {&x->amp1, &x->amp2, &x->amp3, &x->amp4, &x->amp5,
            &x->amp6, &x->amp7, &x->amp8, &x->amp9, &x->amp10};
}

}  // namespace

namespace kv {

// The downward recurrence of the Chebyshev-to-power conversion. d and e trade
// places as it runs; each of their entries is a float, so every assignment
// below rounds, while the arithmetic of one assignment is done in double.
void cheb_to_poly(const HarmgenCoefficients &c, HarmgenCoefficients &d) {
    constexpr int top = harmgen_terms - 1;
    HarmgenCoefficients e{};
    d.fill(0.0f);
    d[0] = c[top];
    for (int j = top - 1; j >= 1; j--) {
        for (int k = harmgen_terms - j; k >= 1; k--) {
            const t_float kept = d[k];
            d[k] = static_cast<t_float>(2.0 * d[k - 1] - e[k]);
            e[k] = kept;
        }
        const t_float kept = d[0];
        d[0] = static_cast<t_float>(static_cast<double>(c[j]) - e[0]);
        e[0] = kept;
    }
    for (int j = top; j >= 1; j--)
        d[j] = static_cast<t_float>(static_cast<double>(d[j - 1]) - e[j]);
    // The constant term counts half of c[0].
    d[0] = static_cast<t_float>(0.5 * c[0] - e[0]);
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

// The shaper polynomial at x by Horner's rule, evaluated in double and
// rounded once at the end.
t_float shape(const kv::HarmgenCoefficients &d, t_sample x) {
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

    t_float step(t_float y) {
        prev_out = kv::to_float_flushed(pole * static_cast<double>(prev_out) + y - prev_in);
        prev_in = y;
        if (!std::isfinite(prev_out)) prev_in = prev_out = 0.0f;
        return prev_out;
    }
};

t_int *harmgen_perform(t_int *w) {
    t_harmgen *x = kv::record<t_harmgen>(w);
    const t_sample *in = kv::samples(w, 2);
    t_sample *out = kv::samples(w, 3);
    const int n = kv::length(w, 4);
    // The weights are read once per block; the conversion runs every block,
    // changed weights or not.
    std::array<t_float, harmonics> weights;
    const auto fields = weight_fields(x);
    for (std::size_t k = 0; k < harmonics; k++) weights[k] = *fields[k];
    kv::HarmgenCoefficients d;
    kv::cheb_to_poly(normalised(weights), d);
    DcBlocker dc{x->dc_prev_in, x->dc_prev_out};
    // Each output is written after its input is read: in place is fine.
    for (int i = 0; i < n; i++) out[i] = dc.step(shape(d, in[i]));
    x->dc_prev_in = dc.prev_in;
    x->dc_prev_out = dc.prev_out;
    return w + 5;
}

void harmgen_dsp(t_harmgen *x, t_signal **sp) {
    kv::add_perform<2>(harmgen_perform, x, sp);
}

// "clear": the DC blocker starts again from rest, as in a fresh object; the
// weights stay.
void harmgen_clear(t_harmgen *x) {
    x->dc_prev_in = 0;
    x->dc_prev_out = 0;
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
    // dc_prev_in and dc_prev_out start at 0 in the host's zero-filled record.
    for (std::size_t k = 0; k < harmonics; k++)
        *fields[k] = kv::arg_or_default(atom_float(argc, argv, k), 1);
    return x;
}

}  // namespace

void harmgen_setup() {
    harmgen_class = kv::signal_class<t_harmgen>("kv_harmgen~", nullptr, kv::as_new(harmgen_new),
                                                nullptr, kv::as_method(harmgen_dsp), A_GIMME);
    kv::clear_method(harmgen_class, harmgen_clear);
}
