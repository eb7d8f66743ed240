// The skeleton every signal class follows: registration, record allocation,
// inlets and outlets, the DSP method's one dsp_add call, and the unpacking of
// the perform routine's argument words. A class file holds only its own math.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/convert.hpp"
#include "core/fpmode.hpp"
#include "core/pd.hpp"

namespace kv {

// Pd stores every constructor and method under one generic pointer type and
// calls it back with the arguments the registration declared. The detour
// through void (*)(void), the type compilers accept as "any function", keeps
// -Wcast-function-type quiet about a cast that is the host's convention.
template <class Function>
t_newmethod as_new(Function *function) {
    return reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)(void)>(function));
}

template <class Function>
t_method as_method(Function *function) {
    return reinterpret_cast<t_method>(function);
}

// Registers a signal class: class_new, the alias creator when there is one, the
// main signal inlet at the record's field `f`, and the "dsp" method, in that
// order. Further selectors are the caller's.
template <class Record, class... ArgTypes>
t_class *signal_class(const char *name, const char *alias, t_newmethod constructor,
                      t_method free_routine, t_method dsp, ArgTypes... arg_types) {
    static_assert(std::is_standard_layout_v<Record>, "a record must stay a plain C layout");
    static_assert(offsetof(Record, x_obj) == 0, "the object header comes first");
    t_class *c = class_new(gensym(name), constructor, free_routine, sizeof(Record),
                           CLASS_DEFAULT, arg_types..., A_NULL);
    if (alias) class_addcreator(constructor, gensym(alias), arg_types..., A_NULL);
    class_domainsignalin(c, static_cast<int>(offsetof(Record, f)));
    class_addmethod(c, dsp, gensym("dsp"), A_CANT, A_NULL);
    return c;
}

// "clear" on a class that keeps signal state: it resets that state to what
// the constructor gives and leaves the parameters alone, as the host's own
// filters do. No arguments: the host drops any that come with the message.
// Registered after every other selector of the class.
template <class Record>
void clear_method(t_class *c, void (*clear)(Record *)) {
    class_addmethod(c, as_method(clear), gensym("clear"), A_NULL);
}

template <class Record>
Record *new_record(t_class *c) {
    return reinterpret_cast<Record *>(pd_new(c));
}

inline void signal_outlets(t_object *owner, int count) {
    for (int i = 0; i < count; i++) outlet_new(owner, &s_signal);
}

// One passive float inlet per field, left to right.
template <class... Fields>
void float_inlets(t_object *owner, Fields *...fields) {
    (floatinlet_new(owner, fields), ...);
}

namespace detail {
// The one entry through which the host calls every perform routine: it
// sets the floating-point mode (core/fpmode.hpp) around the class's
// routine, which word 1 holds. From there on the words are laid out as the
// routine's own (its pointer, the record, the vectors, the length), so it
// is handed them at w + 1, and its return value is already past them all.
inline t_int *perform_entry(t_int *w) {
    const FlushToZero mode;
    return reinterpret_cast<t_perfroutine>(w[1])(w + 1);
}

template <std::size_t... I>
void add_perform(t_perfroutine perform, void *record, t_signal **sp, std::index_sequence<I...>) {
    dsp_add(perform_entry, static_cast<int>(sizeof...(I) + 3), reinterpret_cast<t_int>(perform),
            reinterpret_cast<t_int>(record), reinterpret_cast<t_int>(sp[I]->s_vec)...,
            static_cast<t_int>(sp[0]->s_n));
}
}  // namespace detail

// The DSP method's only call: the perform routine with the record, the vectors
// of all `Signals` descriptors (inputs, then outputs) and the first one's length.
template <std::size_t Signals>
void add_perform(t_perfroutine perform, void *record, t_signal **sp) {
    detail::add_perform(perform, record, sp, std::make_index_sequence<Signals>{});
}

// Argument words of a perform routine: w[1] the record, then the vectors, then n.
template <class Record>
Record *record(t_int *w) {
    return reinterpret_cast<Record *>(w[1]);
}

inline t_sample *samples(t_int *w, int word) {
    return reinterpret_cast<t_sample *>(w[word]);
}

inline int length(t_int *w, int word) {
    return static_cast<int>(w[word]);
}

}  // namespace kv
