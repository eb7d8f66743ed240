// Test-only Pd objects for checking the help patches in the real host. The
// help patches stay exactly as installed: the probe finds their objects by
// walking Pd's open canvases and attaches watchers to them from outside.
//
//   kvhelpprobe          "attach": in every other open patch, connects a
//                        watcher to each signal outlet of each kOlvAne object
//                        (class name kv_...) and notes each array;
//                        "report": posts one line per watcher, per array and
//                        per open patch, each starting with "kvprobe:"
//   kvhelpprobe_watch~   counts the samples that are not finite and keeps the
//                        peak magnitude of the others, over every channel of
//                        a multichannel signal; its report also says
//                        whether anything feeds the watched object's left
//                        inlet and whether its outlet leads to [output~]
//
// Pd's tabwrite~ and tabsend~ write NaN and infinities into arrays as 0, so
// only a watcher on the outlet itself can tell whether an object gave NaN.

#include <m_pd.h>
// Pd's inner headers declare C functions without saying so.
extern "C" {
#include <m_imp.h>
#include <g_canvas.h>
}

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/export.hpp"
#include "core/multichannel.hpp"
#include "core/skeleton.hpp"

namespace {

// ---- the watcher

struct t_watch {
    t_object x_obj;
    t_symbol *patch;   // file name of the patch the watched object sits in
    t_symbol *object;  // its class name
    t_float outlet;    // which of its outlets
    t_float fed;       // 1 when something is connected to its left (signal) inlet
    t_float sound;     // 1 when the outlet leads, through any objects, to [output~] or [dac~]
    double peak;       // largest finite magnitude seen
    double nonfinite;  // samples that were NaN or infinite
    double samples;
    t_float f;
};

t_class *watch_class;
t_symbol *watchers;  // every watcher is bound here, so one message reaches all

t_int *watch_perform(t_int *w) {
    auto *x = reinterpret_cast<t_watch *>(w[1]);
    const auto *in = reinterpret_cast<const t_sample *>(w[2]);
    const int n = static_cast<int>(w[3]);
    for (int i = 0; i < n; i++) {
        const double s = in[i];
        if (!std::isfinite(s))
            x->nonfinite += 1;
        else if (std::fabs(s) > x->peak)
            x->peak = std::fabs(s);
    }
    x->samples += n;
    return w + 4;
}

// The channels of a multichannel signal lie one after another: one loop
// over all of them.
void watch_dsp(t_watch *x, t_signal **sp) {
    dsp_add(watch_perform, 3, x, sp[0]->s_vec,
            static_cast<t_int>(sp[0]->s_n) * kv::channel_count(sp[0]));
}

void watch_report(t_watch *x) {
    post("kvprobe: watch %s %s outlet=%d fed=%d sound=%d samples=%.0f nonfinite=%.0f peak=%g",
         x->patch->s_name, x->object->s_name, static_cast<int>(x->outlet),
         static_cast<int>(x->fed), static_cast<int>(x->sound), x->samples, x->nonfinite,
         x->peak);
}

void *watch_new(t_symbol *, int argc, t_atom *argv) {
    auto *x = reinterpret_cast<t_watch *>(pd_new(watch_class));
    x->patch = atom_getsymbolarg(0, argc, argv);
    x->object = atom_getsymbolarg(1, argc, argv);
    x->outlet = atom_getfloatarg(2, argc, argv);
    x->fed = atom_getfloatarg(3, argc, argv);
    x->sound = atom_getfloatarg(4, argc, argv);
    pd_bind(&x->x_obj.ob_pd, watchers);
    return x;
}

void watch_free(t_watch *x) {
    pd_unbind(&x->x_obj.ob_pd, watchers);
}

// ---- the probe

struct Target {
    t_symbol *patch;
    t_glist *canvas;
    t_object *object;
    bool fed;
};

struct Array {
    t_symbol *patch;
    t_garray *array;
};

struct t_probe {
    t_object x_obj;
    t_glist *own;  // the probe's own patch, left alone
    std::vector<Array> *arrays;
};

t_class *probe_class;

bool is_library_object(t_gobj *y) {
    return pd_checkobject(&y->g_pd) &&
           std::strncmp(class_getname(pd_class(&y->g_pd)), "kv_", 3) == 0;
}

// Whether anything is connected to the object's left inlet, the signal to
// process: parameters arriving at the other inlets do not make an example.
bool has_source(t_glist *canvas, t_object *object) {
    t_linetraverser t;
    linetraverser_start(&t, canvas);
    while (linetraverser_next(&t))
        if (t.tr_ob2 == object && t.tr_inno == 0) return true;
    return false;
}

// Every library object and every array in `canvas` and the canvases inside
// it (subpatches, graphs, abstractions).
void collect(t_glist *canvas, t_symbol *patch, std::vector<Target> &targets,
             std::vector<Array> &arrays) {
    for (t_gobj *y = canvas->gl_list; y; y = y->g_next) {
        // [array define] is a canvas too, under a class of its own.
        if (pd_class(&y->g_pd) == canvas_class ||
            std::strcmp(class_getname(pd_class(&y->g_pd)), "array define") == 0)
            collect(reinterpret_cast<t_glist *>(y), patch, targets, arrays);
        else if (pd_class(&y->g_pd) == garray_class)
            arrays.push_back({patch, reinterpret_cast<t_garray *>(y)});
        else if (is_library_object(y)) {
            auto *object = pd_checkobject(&y->g_pd);
            targets.push_back({patch, canvas, object, has_source(canvas, object)});
        }
    }
}

// Whether the box was typed as [output~] or [dac~]: the first word of its
// text, since an abstraction such as [output~] is of the class canvas.
bool typed_as_output(t_object *object) {
    if (binbuf_getnatom(object->te_binbuf) < 1) return false;
    const t_atom *first = binbuf_getvec(object->te_binbuf);
    if (first->a_type != A_SYMBOL) return false;
    const char *name = first->a_w.w_symbol->s_name;
    return std::strcmp(name, "kolvane-output~") == 0 || std::strcmp(name, "output~") == 0 ||
           std::strcmp(name, "dac~") == 0;
}

// Whether outlet `outlet` of `object` reaches an output through the
// connections of its canvas.
bool reaches_output(t_glist *canvas, t_object *object, int outlet) {
    std::vector<t_object *> seen, queue;
    auto follow = [&](t_object *from, int only_outlet) {
        t_linetraverser t;
        linetraverser_start(&t, canvas);
        while (linetraverser_next(&t)) {
            if (t.tr_ob != from || (only_outlet >= 0 && t.tr_outno != only_outlet)) continue;
            bool known = false;
            for (t_object *o : seen) known = known || o == t.tr_ob2;
            if (!known) {
                seen.push_back(t.tr_ob2);
                queue.push_back(t.tr_ob2);
            }
        }
    };
    follow(object, outlet);
    while (!queue.empty()) {
        t_object *next = queue.back();
        queue.pop_back();
        if (typed_as_output(next)) return true;
        follow(next, -1);
    }
    return false;
}

int last_index(t_glist *canvas) {
    t_gobj *last = canvas->gl_list;
    while (last->g_next) last = last->g_next;
    return canvas_getindex(canvas, last);
}

void attach(t_glist *canvas, t_symbol *patch, t_object *object, bool fed) {
    const int index = canvas_getindex(canvas, &object->ob_g);
    for (int k = 0; k < obj_noutlets(object); k++) {
        if (!obj_issignaloutlet(object, k)) continue;
        t_atom args[8];  // obj 0 0 kvhelpprobe_watch~ PATCH CLASS OUTLET FED SOUND
        SETFLOAT(&args[0], 0);
        SETFLOAT(&args[1], 0);
        SETSYMBOL(&args[2], gensym("kvhelpprobe_watch~"));
        SETSYMBOL(&args[3], patch);
        SETSYMBOL(&args[4], gensym(class_getname(pd_class(&object->ob_pd))));
        SETFLOAT(&args[5], static_cast<t_float>(k));
        SETFLOAT(&args[6], fed ? 1 : 0);
        SETFLOAT(&args[7], reaches_output(canvas, object, k) ? 1 : 0);
        pd_typedmess(&canvas->gl_pd, gensym("obj"), 8, args);
        canvas_connect(canvas, index, k, last_index(canvas), 0);
    }
}

void probe_attach(t_probe *x) {
    std::vector<Target> targets;
    for (t_glist *root = pd_getcanvaslist(); root; root = root->gl_next)
        if (root != x->own && root->gl_name->s_name[0] != '_')
            collect(root, root->gl_name, targets, *x->arrays);
    // Collected first, attached after: attaching adds objects to the lists walked.
    for (const Target &t : targets)
        attach(t.canvas, t.patch, t.object, t.fed);
    canvas_update_dsp();
}

void probe_report(t_probe *x) {
    if (watchers->s_thing) pd_typedmess(watchers->s_thing, gensym("report"), 0, nullptr);
    for (const Array &a : *x->arrays) {
        int size = 0;
        t_word *words = nullptr;
        if (!garray_getfloatwords(a.array, &size, &words)) continue;
        int nonzero = 0, nonfinite = 0;
        for (int i = 0; i < size; i++) {
            const double v = words[i].w_float;
            if (!std::isfinite(v)) nonfinite++;
            else if (v != 0) nonzero++;
        }
        post("kvprobe: array %s points=%d nonzero=%d nonfinite=%d", a.patch->s_name, size,
             nonzero, nonfinite);
    }
    // Pd's own hidden canvases (the templates of arrays and texts) are no patches.
    for (t_glist *root = pd_getcanvaslist(); root; root = root->gl_next)
        if (root != x->own && root->gl_name->s_name[0] != '_')
            post("kvprobe: patch %s %s", root->gl_name->s_name, canvas_getdir(root)->s_name);
}

// Every toggle in `canvas` and the canvases inside it, with the value it
// shows. Pd saves a toggle's value only when it is set to initialise, so the
// value is read from the record: a toggle ends with two floats, the value
// and the "nonzero" value, whatever the header before them holds in this
// version of Pd. The saved "nonzero" value (the last atom of what the toggle
// would save, "#X obj X Y tgl ... VALUE NONZERO") confirms the place; a
// toggle whose record does not end that way reports -1.
void post_toggles(t_glist *canvas, t_symbol *patch, t_symbol *tag) {
    for (t_gobj *y = canvas->gl_list; y; y = y->g_next) {
        if (pd_class(&y->g_pd) == canvas_class) {
            post_toggles(reinterpret_cast<t_glist *>(y), patch, tag);
            continue;
        }
        if (std::strcmp(class_getname(pd_class(&y->g_pd)), "tgl") != 0) continue;
        t_binbuf *b = binbuf_new();
        gobj_save(y, b);
        const int n = binbuf_getnatom(b);
        const t_float saved_nonzero = n >= 2 ? atom_getfloat(&binbuf_getvec(b)[n - 2]) : -1;
        binbuf_free(b);
        const size_t size = pd_class(&y->g_pd)->c_size;
        t_float fields[2];
        std::memcpy(fields, reinterpret_cast<const char *>(y) + size - sizeof fields, sizeof fields);
        const t_float value = fields[1] == saved_nonzero ? fields[0] : -1;
        post("kvprobe: toggle %s %s %s %g", tag->s_name, patch->s_name,
             canvas->gl_name->s_name, value);
    }
}

void probe_state(t_probe *x, t_symbol *tag) {
    post("kvprobe: dsp %s %d", tag->s_name, pd_getdspstate());
    for (t_glist *root = pd_getcanvaslist(); root; root = root->gl_next)
        if (root != x->own && root->gl_name->s_name[0] != '_')
            post_toggles(root, root->gl_name, tag);
}

void probe_has(t_probe *, t_symbol *name) {
    post("kvprobe: has %s %d", name->s_name, zgetfn(&pd_objectmaker, name) ? 1 : 0);
}

void *probe_new() {
    auto *x = reinterpret_cast<t_probe *>(pd_new(probe_class));
    x->own = canvas_getrootfor(canvas_getcurrent());
    x->arrays = new std::vector<Array>;
    return x;
}

void probe_free(t_probe *x) {
    delete x->arrays;
}

}  // namespace

extern "C" KV_EXPORT void kvhelpprobe_setup() {
    kv::find_host_features();
    watchers = gensym("kvhelpprobe-watchers");
    watch_class = class_new(gensym("kvhelpprobe_watch~"), kv::as_new(watch_new),
                            kv::as_method(watch_free), sizeof(t_watch),
                            kv::signal_class_flags(), A_GIMME, A_NULL);
    // Not Pd's CLASS_MAINSIGNALIN, whose offset arithmetic on a null
    // pointer newer compilers reject.
    class_domainsignalin(watch_class, static_cast<int>(offsetof(t_watch, f)));
    class_addmethod(watch_class, kv::as_method(watch_dsp), gensym("dsp"), A_CANT,
                    A_NULL);
    class_addmethod(watch_class, kv::as_method(watch_report), gensym("report"),
                    A_NULL);

    probe_class = class_new(gensym("kvhelpprobe"), kv::as_new(probe_new),
                            kv::as_method(probe_free), sizeof(t_probe),
                            CLASS_DEFAULT, A_NULL);
    class_addmethod(probe_class, kv::as_method(probe_attach), gensym("attach"),
                    A_NULL);
    class_addmethod(probe_class, kv::as_method(probe_report), gensym("report"),
                    A_NULL);
    class_addmethod(probe_class, kv::as_method(probe_state), gensym("state"), A_SYMBOL,
                    A_NULL);
    class_addmethod(probe_class, kv::as_method(probe_has), gensym("has"), A_SYMBOL, A_NULL);
}
