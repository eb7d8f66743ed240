// kOlvAne: the library entry. Registers the library class, then every signal
// class in a fixed order, then posts the banner.

#include "core/classes.hpp"
#include "core/export.hpp"
#include "core/multichannel.hpp"
#include "core/skeleton.hpp"

namespace {

// The library class: an object box typed "kOlvAne" makes an object that
// processes nothing. It answers one question, "multichannel NAME": it sends
// NAME 1 where this Pd has multichannel signals (0.54 and later) and 0 where
// it has not, so that a patch (the library's help) can offer a multichannel
// example only where it works, with no box refused on an older Pd.
// The lowercase "kolvane" names the same class: it is also the module's file
// name, so a box typed [kolvane] before the library is loaded makes Pd load
// kolvane.pd_linux, which then defines the name the box asked for (without it
// Pd would look for the file again and again, to its loading depth limit).
struct t_kolvane {
    t_object x_obj;
};

t_class *kolvane_class;

void *kolvane_new() {
    return pd_new(kolvane_class);
}

void kolvane_multichannel(t_kolvane *, t_symbol *name) {
    if (name->s_thing) pd_float(name->s_thing, kv::multichannel_host() ? 1 : 0);
}

}  // namespace

extern "C" KV_EXPORT void kolvane_setup(void) {
    kv::find_host_features();
    kolvane_class = class_new(gensym("kOlvAne"), kv::as_new(kolvane_new), nullptr,
                              sizeof(t_kolvane), CLASS_DEFAULT, A_NULL);
    // A Pd of the other float size refuses every class of this module (it
    // says so once, for the library class): register nothing more, so that
    // no object box can reach a refused class, and say which module it needs.
    if (!kolvane_class) {
        constexpr int other_bits = kv::sample_bits == 32 ? 64 : 32;
        pd_error(nullptr,
                 "kOlvAne: this module is the library's %d-bit-float build and this Pd computes "
                 "in %d-bit floats: it needs the %d-bit-float build, %s",
                 kv::sample_bits, other_bits, other_bits, KV_OTHER_MODULE);
        return;
    }
    class_addcreator(kv::as_new(kolvane_new), gensym("kolvane"), A_NULL);
    class_addmethod(kolvane_class, kv::as_method(kolvane_multichannel), gensym("multichannel"),
                    A_SYMBOL, A_NULL);
    chop_setup();
    decimate_setup();
    diode_setup();
    foldback_setup();
    foldover_setup();
    freqdiv_setup();
    freqshift_setup();
    harmgen_setup();
    rectify_setup();
    round_setup();
    saturate_setup();
    sieve_setup();
    split_setup();
    ustep_setup();
    vowel_setup();
    // post() formats its argument, so the banner must hold no percent sign.
    post("kOlvAne 0.03b by the kOlvAne authors https://kolvane.org");
}
