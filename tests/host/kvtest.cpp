// Test-only Pd objects for the real-host tests. Pd's own tabwrite~ turns -0,
// infinities, NaN and the tiniest and hugest magnitudes into +0, so signals
// are played and recorded here as raw 32-bit floats instead.
//
//   kvtest_play~ FILE   plays the floats in FILE from the first block, then zeros
//   kvtest_rec~ FILE    appends every sample it receives to FILE
//   kvtest_blocks~      after every DSP tick, outputs how many ticks have run
//   kvtest_cputime      like [cputime], from the process's CPU clock at
//                       nanosecond resolution: bang left resets, bang right
//                       outputs the CPU milliseconds since
//   kvtest_source~ SEED a reproducible mix for long runs: stretches of noise,
//                       sines, silence, decaying tails, subnormal values,
//                       clicks and constants up to magnitude 2, with short
//                       bursts of NaN and infinities among them
//   kvtest_finite~ SETTLE NAME
//                       left inlet an object's input, right inlet its output:
//                       reports an error where the output is not finite
//                       although the input has been finite for more than
//                       SETTLE samples (a negative SETTLE: at every sample).
//                       On multichannel signals output channel c is checked
//                       against input channel c modulo the input's count, as
//                       the library's classes reuse a narrower input; each
//                       channel keeps its count of finite input samples from
//                       one DSP build to the next. All of them answer
//                       "; kvtest_finite report" with the output channel
//                       counts they have met, to show that a patch changed them.

#include <m_pd.h>

#include "core/export.hpp"
#include "core/multichannel.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

struct t_play {
    t_object x_obj;
    t_sample *samples;
    long count;
    long position;
};

t_class *play_class;

// The perform routine and the DSP method of an object that plays a signal
// from its one outlet, sample after sample from `next`.
template <class Record, t_sample (*next)(Record *)>
t_int *generator_perform(t_int *w) {
    auto *x = reinterpret_cast<Record *>(w[1]);
    auto *out = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    for (int i = 0; i < n; i++) out[i] = next(x);
    return w + 4;
}

template <class Record, t_sample (*next)(Record *)>
void generator_dsp(Record *x, t_signal **sp) {
    dsp_add(generator_perform<Record, next>, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

t_sample play_sample(t_play *x) {
    return x->position < x->count ? x->samples[x->position++] : 0.0f;
}

void *play_new(t_symbol *file) {
    auto *x = reinterpret_cast<t_play *>(pd_new(play_class));
    outlet_new(&x->x_obj, &s_signal);
    std::FILE *fp = std::fopen(file->s_name, "rb");
    if (!fp) {
        pd_error(x, "kvtest_play~: can't open %s", file->s_name);
        return x;
    }
    std::fseek(fp, 0, SEEK_END);
    x->count = std::ftell(fp) / static_cast<long>(sizeof(t_sample));
    std::fseek(fp, 0, SEEK_SET);
    x->samples = static_cast<t_sample *>(getbytes((x->count ? x->count : 1) * sizeof(t_sample)));
    if (std::fread(x->samples, sizeof(t_sample), x->count, fp) != static_cast<size_t>(x->count))
        pd_error(x, "kvtest_play~: short read of %s", file->s_name);
    std::fclose(fp);
    return x;
}

void play_free(t_play *x) {
    if (x->samples) freebytes(x->samples, (x->count ? x->count : 1) * sizeof(t_sample));
}

struct t_rec {
    t_object x_obj;
    std::FILE *fp;
    t_float f;
};

t_class *rec_class;

t_int *rec_perform(t_int *w) {
    auto *x = reinterpret_cast<t_rec *>(w[1]);
    auto *in = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    if (x->fp) {
        std::fwrite(in, sizeof(t_sample), n, x->fp);
        std::fflush(x->fp);
    }
    return w + 4;
}

void rec_dsp(t_rec *x, t_signal **sp) {
    dsp_add(rec_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

void *rec_new(t_symbol *file) {
    auto *x = reinterpret_cast<t_rec *>(pd_new(rec_class));
    x->fp = std::fopen(file->s_name, "wb");
    if (!x->fp) pd_error(x, "kvtest_rec~: can't write %s", file->s_name);
    return x;
}

void rec_free(t_rec *x) {
    if (x->fp) std::fclose(x->fp);
}

struct t_blocks {
    t_object x_obj;
    t_clock *clock;
    double ticks;
};

t_class *blocks_class;

void blocks_tell(t_blocks *x) {
    outlet_float(x->x_obj.ob_outlet, static_cast<t_float>(x->ticks));
}

t_int *blocks_perform(t_int *w) {
    auto *x = reinterpret_cast<t_blocks *>(w[1]);
    x->ticks += 1;
    // Fires before the next DSP tick: whatever it triggers lands between two blocks.
    clock_delay(x->clock, 0);
    return w + 2;
}

void blocks_dsp(t_blocks *x, t_signal **) {
    dsp_add(blocks_perform, 1, x);
}

void *blocks_new() {
    auto *x = reinterpret_cast<t_blocks *>(pd_new(blocks_class));
    outlet_new(&x->x_obj, &s_float);
    x->clock = clock_new(x, reinterpret_cast<t_method>(blocks_tell));
    return x;
}

void blocks_free(t_blocks *x) {
    clock_free(x->clock);
}

struct t_cputime {
    t_object x_obj;
    double start;
};

t_class *cputime_class;

double cpu_milliseconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec * 1e-6;
}

void cputime_reset(t_cputime *x) {
    x->start = cpu_milliseconds();
}

void cputime_tell(t_cputime *x) {
    outlet_float(x->x_obj.ob_outlet, static_cast<t_float>(cpu_milliseconds() - x->start));
}

void *cputime_new() {
    auto *x = reinterpret_cast<t_cputime *>(pd_new(cputime_class));
    outlet_new(&x->x_obj, &s_float);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_bang, gensym("tell"));
    cputime_reset(x);
    return x;
}


struct t_source {
    t_object x_obj;
    std::uint32_t state;
    int kind;
    long left;      // samples left in the current stretch
    double value;   // amplitude, or the current value of a decaying tail
    double ratio;   // a tail's decay per sample
    double phase, step;
};

t_class *source_class;

double uniform(t_source *x) {  // 0 <= u < 1
    x->state = x->state * 1664525u + 1013904223u;
    return (x->state >> 8) / 16777216.0;
}

void source_next_stretch(t_source *x) {
    const double u = uniform(x);
    x->kind = u < 0.06 ? 7 : static_cast<int>(uniform(x) * 7);  // 7: a burst of non-numbers
    x->left = x->kind == 7 ? 1 + static_cast<long>(uniform(x) * 300)
                           : 1 + static_cast<long>(uniform(x) * 20000);
    x->value = 2 * uniform(x);
    x->ratio = 0.999 + 0.00099 * uniform(x);
    x->step = 0.45 * uniform(x) * uniform(x);
}

t_sample source_sample(t_source *x) {
    if (x->left-- <= 0) source_next_stretch(x);
    switch (x->kind) {
        case 0: return static_cast<t_sample>(x->value * (2 * uniform(x) - 1));  // noise
        case 1:                                                                    // sine
            x->phase += x->step;
            return static_cast<t_sample>(x->value * std::sin(6.283185307179586 * x->phase));
        case 2: return 0;  // silence
        case 3:            // a decaying tail, down through the subnormal range
            x->value *= x->ratio;
            return static_cast<t_sample>(x->value);
        case 4:  // subnormal values of the sample type, float or double
            return static_cast<t_sample>((2 * uniform(x) - 1) * 0.085 *
                                         std::numeric_limits<t_sample>::min());
        case 5: return uniform(x) < 0.01 ? static_cast<t_sample>(x->value) : 0.0f;  // clicks
        case 6: return static_cast<t_sample>(x->value - 1);                           // constant
        default: {
            const double u = uniform(x);
            const float inf = std::numeric_limits<float>::infinity();
            return u < 0.4 ? std::numeric_limits<float>::quiet_NaN() : u < 0.7 ? inf : -inf;
        }
    }
}

void *source_new(t_floatarg seed) {
    auto *x = reinterpret_cast<t_source *>(pd_new(source_class));
    outlet_new(&x->x_obj, &s_signal);
    x->state = 2654435761u * (static_cast<std::uint32_t>(seed) + 1);
    x->left = 0;
    return x;
}

struct t_finite {
    t_object x_obj;
    t_float settle;
    t_symbol *name;
    long *finite_runs;  // per channel: input samples in a row that were finite
    int channels;       // of finite_runs
    long reports;
    std::uint64_t counts_met;  // bit c - 1: c output channels (the last bit: 64 or more)
    t_float f;
};

t_class *finite_class;
t_symbol *finite_receiver;

t_int *finite_perform(t_int *w) {
    auto *x = reinterpret_cast<t_finite *>(w[1]);
    auto *in = reinterpret_cast<t_sample *>(w[2]);
    auto *out = reinterpret_cast<t_sample *>(w[3]);
    const int n = static_cast<int>(w[4]);
    long &finite_run = x->finite_runs[w[5]];
    for (int i = 0; i < n; i++) {
        finite_run = std::isfinite(in[i]) ? finite_run + 1 : 0;
        const bool promised = x->settle < 0 || finite_run > x->settle;
        if (promised && !std::isfinite(out[i]) && x->reports++ < 3)
            pd_error(x, "kvtest_finite~ %s: output %g after %ld finite input samples",
                     x->name->s_name, static_cast<double>(out[i]), finite_run);
    }
    return w + 6;
}

void finite_dsp(t_finite *x, t_signal **sp) {
    const int ins = kv::channel_count(sp[0]);
    const int outs = kv::channel_count(sp[1]);
    if (outs > x->channels) {
        auto *runs = static_cast<long *>(getbytes(static_cast<std::size_t>(outs) * sizeof(long)));
        std::memcpy(runs, x->finite_runs, static_cast<std::size_t>(x->channels) * sizeof(long));
        freebytes(x->finite_runs, static_cast<std::size_t>(x->channels) * sizeof(long));
        x->finite_runs = runs;
        x->channels = outs;
    }
    x->counts_met |= std::uint64_t{1} << (outs < 64 ? outs - 1 : 63);
    for (int c = 0; c < outs; c++)
        dsp_add(finite_perform, 5, x, kv::channel_vector(sp[0], c % ins),
                kv::channel_vector(sp[1], c), static_cast<t_int>(sp[0]->s_n),
                static_cast<t_int>(c));
}

void finite_report(t_finite *x) {
    char counts[256] = "";
    for (int c = 0; c < 64; c++)
        if (x->counts_met >> c & 1)
            std::snprintf(counts + std::strlen(counts), sizeof counts - std::strlen(counts),
                          " %d", c + 1);
    post("kvtest_finite~ %s: output channels%s", x->name->s_name, counts);
}

void *finite_new(t_floatarg settle, t_symbol *name) {
    auto *x = reinterpret_cast<t_finite *>(pd_new(finite_class));
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
    x->settle = settle;
    x->name = name;
    x->channels = 1;
    x->finite_runs = static_cast<long *>(getbytes(sizeof(long)));
    pd_bind(&x->x_obj.ob_pd, finite_receiver);
    return x;
}

void finite_free(t_finite *x) {
    pd_unbind(&x->x_obj.ob_pd, finite_receiver);
    freebytes(x->finite_runs, static_cast<std::size_t>(x->channels) * sizeof(long));
}

}  // namespace

extern "C" KV_EXPORT void kvtest_setup(void) {
    play_class = class_new(gensym("kvtest_play~"), reinterpret_cast<t_newmethod>(reinterpret_cast<t_method>(play_new)),
                           reinterpret_cast<t_method>(play_free), sizeof(t_play), CLASS_DEFAULT,
                           A_SYMBOL, A_NULL);
    class_addmethod(play_class, reinterpret_cast<t_method>(generator_dsp<t_play, play_sample>),
                    gensym("dsp"), A_CANT, A_NULL);
    rec_class = class_new(gensym("kvtest_rec~"), reinterpret_cast<t_newmethod>(reinterpret_cast<t_method>(rec_new)),
                          reinterpret_cast<t_method>(rec_free), sizeof(t_rec), CLASS_DEFAULT,
                          A_SYMBOL, A_NULL);
    class_domainsignalin(rec_class, static_cast<int>(offsetof(t_rec, f)));
    class_addmethod(rec_class, reinterpret_cast<t_method>(rec_dsp), gensym("dsp"), A_CANT, A_NULL);
    blocks_class = class_new(gensym("kvtest_blocks~"), reinterpret_cast<t_newmethod>(blocks_new),
                             reinterpret_cast<t_method>(blocks_free), sizeof(t_blocks),
                             CLASS_DEFAULT, A_NULL);
    class_addmethod(blocks_class, reinterpret_cast<t_method>(blocks_dsp), gensym("dsp"), A_CANT,
                    A_NULL);
    cputime_class = class_new(gensym("kvtest_cputime"), reinterpret_cast<t_newmethod>(cputime_new),
                              nullptr, sizeof(t_cputime), CLASS_DEFAULT, A_NULL);
    class_addbang(cputime_class, reinterpret_cast<t_method>(cputime_reset));
    class_addmethod(cputime_class, reinterpret_cast<t_method>(cputime_tell), gensym("tell"),
                    A_NULL);
    source_class = class_new(gensym("kvtest_source~"),
                             reinterpret_cast<t_newmethod>(reinterpret_cast<t_method>(source_new)),
                             nullptr, sizeof(t_source), CLASS_DEFAULT, A_DEFFLOAT, A_NULL);
    class_addmethod(source_class,
                    reinterpret_cast<t_method>(generator_dsp<t_source, source_sample>),
                    gensym("dsp"), A_CANT, A_NULL);
    kv::find_host_features();
    finite_receiver = gensym("kvtest_finite");
    finite_class = class_new(gensym("kvtest_finite~"),
                             reinterpret_cast<t_newmethod>(reinterpret_cast<t_method>(finite_new)),
                             reinterpret_cast<t_method>(finite_free), sizeof(t_finite),
                             kv::signal_class_flags(), A_DEFFLOAT, A_DEFSYM, A_NULL);
    class_addmethod(finite_class, reinterpret_cast<t_method>(finite_report), gensym("report"),
                    A_NULL);
    class_domainsignalin(finite_class, static_cast<int>(offsetof(t_finite, f)));
    class_addmethod(finite_class, reinterpret_cast<t_method>(finite_dsp), gensym("dsp"), A_CANT,
                    A_NULL);
}
