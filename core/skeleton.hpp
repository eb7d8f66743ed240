// The skeleton every signal class follows: registration, record allocation,
// inlets and outlets, the DSP method's one dsp_add call, and the unpacking of
// the perform routine's argument words. A class file holds only its own math.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/convert.hpp"
#include "core/fpmode.hpp"
#include "core/multichannel.hpp"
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
// order. Further selectors are the caller's. On a multichannel host the class
// takes multichannel signals (its DSP method goes through add_perform below).
// A refused class gives null.
template <class Record, class... ArgTypes>
t_class *signal_class(const char *name, const char *alias, t_newmethod constructor,
                      t_method free_routine, t_method dsp, ArgTypes... arg_types) {
    static_assert(std::is_standard_layout_v<Record>, "a record must stay a plain C layout");
    static_assert(offsetof(Record, x_obj) == 0, "the object header comes first");
    t_class *c = class_new(gensym(name), constructor, free_routine, sizeof(Record),
                           signal_class_flags(), arg_types..., A_NULL);
    // A host of the other float size refuses the class: then nothing may be
    // registered for it, or creating the alias would build a record of no class.
    if (!c) return nullptr;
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
    if (c) class_addmethod(c, as_method(clear), gensym("clear"), A_NULL);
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

// How the channels of a multichannel signal reach a perform routine without
// signal state. `per_channel`: one call per channel, each over one block, as
// a mono object would be called. `joined`, for a routine whose every sample
// depends on its own input samples and the block's parameters alone: where
// all inputs have the output's channel count, one call over all of them at
// once, their blocks one after another, which gives the same samples.
enum class Channelwise { per_channel, joined };

namespace detail {
// The one entry through which the host calls every perform routine: it
// sets the floating-point mode (core/fpmode.hpp) around the class's
// routine, which word 1 holds. From there on the words are laid out as the
// routine's own (its pointer, the record, the vectors, the length...), so it
// is handed them at w + 1, and its return value is already past them all.
inline t_int *perform_entry(t_int *w) {
    const FlushToZero mode;
    return reinterpret_cast<t_perfroutine>(w[1])(w + 1);
}

// dsp_add for a class's perform routine and its words, through the entry.
template <class... Words>
void add_through_entry(t_perfroutine perform, Words... words) {
    dsp_add(perform_entry, static_cast<int>(sizeof...(Words) + 1), reinterpret_cast<t_int>(perform),
            words...);
}

// The vector of descriptor i for channel c: an input with fewer channels than
// the output serves them in turn (channel c reads its channel c modulo its
// count), as the host's own arithmetic objects do.
template <std::size_t Ins>
t_int channel_word(t_signal **sp, const int *counts, std::size_t i, int c) {
    const int own = i < Ins ? c % counts[i] : c;
    return reinterpret_cast<t_int>(channel_vector(sp[i], own));
}

template <std::size_t Ins, std::size_t... I, class... Extra>
void add_channel(t_perfroutine perform, void *record, t_signal **sp, const int *counts, int c,
                 std::index_sequence<I...>, Extra... extra) {
    add_through_entry(perform, reinterpret_cast<t_int>(record), channel_word<Ins>(sp, counts, I, c)...,
                      static_cast<t_int>(sp[0]->s_n), reinterpret_cast<t_int>(extra)...);
}

// The channel counts of the inputs, and the outlets given the widest.
template <std::size_t Ins, std::size_t Outs>
int set_up_channels(t_signal **sp, int (&counts)[Ins]) {
    int widest = 1;
    for (std::size_t i = 0; i < Ins; i++) {
        counts[i] = channel_count(sp[i]);
        widest = counts[i] > widest ? counts[i] : widest;
    }
    for (std::size_t k = 0; k < Outs; k++) set_channels(&sp[Ins + k], widest);
    return widest;
}

// Silence over a block of every channel: w[1] the vector, w[2] its length.
t_int *zero_perform(t_int *w);

}  // namespace detail

// The DSP method's work for a class without signal state: gives every outlet
// the channel count of the widest input (on a multichannel host) and adds the
// perform routine for its channels. Its words are the record, the vectors of
// the `Ins` inputs and the `Outs` outputs, and the block length.
template <std::size_t Ins, std::size_t Outs, Channelwise mode = Channelwise::per_channel>
void add_perform(t_perfroutine perform, void *record, t_signal **sp) {
    constexpr auto signals = std::make_index_sequence<Ins + Outs>{};
    int counts[Ins];
    const int channels = detail::set_up_channels<Ins, Outs>(sp, counts);
    bool matched = true;
    for (std::size_t i = 0; i < Ins; i++) matched = matched && counts[i] == channels;
    if (mode == Channelwise::joined && matched && channels > 1) {
        const int n = sp[0]->s_n;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            detail::add_through_entry(perform, reinterpret_cast<t_int>(record),
                                      reinterpret_cast<t_int>(sp[I]->s_vec)...,
                                      static_cast<t_int>(n * channels));
        }(signals);
        return;
    }
    // The channels from the last down: where an outlet shares its vectors
    // with an input that has fewer channels and serves them in turn, each of
    // that input's channels is then read before the output channel over it
    // is written.
    for (int c = channels - 1; c >= 0; c--)
        detail::add_channel<Ins>(perform, record, sp, counts, c, signals);
}

// The same for a class whose state is kept per channel: each channel's call
// also gets that channel's state, as its last word. Where the host has no
// memory for the channels, the object says so and its outlets stay silent.
template <std::size_t Ins, std::size_t Outs, class State>
void add_perform(t_perfroutine perform, void *record, t_signal **sp, Channels<State> &states) {
    constexpr auto signals = std::make_index_sequence<Ins + Outs>{};
    int counts[Ins];
    const int channels = detail::set_up_channels<Ins, Outs>(sp, counts);
    if (!states.use(channels)) {
        report_no_memory(record, channels);
        for (std::size_t k = 0; k < Outs; k++)
            dsp_add(detail::zero_perform, 2, reinterpret_cast<t_int>(sp[Ins + k]->s_vec),
                    static_cast<t_int>(sp[0]->s_n * channels));
        return;
    }
    // From the last channel down, as above.
    for (int c = channels - 1; c >= 0; c--)
        detail::add_channel<Ins>(perform, record, sp, counts, c, signals, states.channel(c));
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

// The state of the channel a call processes, in the word after the length.
template <class State>
State *channel_state(t_int *w, int word) {
    return reinterpret_cast<State *>(w[word]);
}

}  // namespace kv
