// Multichannel signals, where the running host has them (Pd 0.54 and later):
// what the library asks of the host at load, how it reads a signal
// descriptor's channels, and the per-channel state of the classes that
// remember from block to block.
//
// One binary serves every host. Pd 0.53 and older know nothing of channels;
// there every signal is mono, no descriptor field past the sample rate is
// read, and no class is flagged. Pd 0.54 and later hand a class flagged
// multichannel descriptors holding several channels, one after another in
// s_vec, and allocate no outlet vectors: the DSP method gives each outlet its
// channel count. Whether the host is such a Pd is asked once, at load
// (`find_host_features`), from its version and from the function it exports,
// not from the header the library was built against.
#pragma once

#include <cstddef>

#include "core/pd.hpp"

namespace kv {

// Asks the running host what it offers; kolvane_setup calls it first.
void find_host_features();

// True once find_host_features has found a multichannel host.
bool multichannel_host();

// The flags every signal class registers with: CLASS_DEFAULT, plus the
// multichannel flag on a multichannel host.
int signal_class_flags();

// Channels of a descriptor: 1 on a host without multichannel signals.
int channel_count(const t_signal *signal);

// Channel c of a descriptor: s_n samples from s_vec + c * s_n.
inline t_sample *channel_vector(const t_signal *signal, int c) {
    return signal->s_vec + static_cast<std::ptrdiff_t>(c) * signal->s_n;
}

// Gives the outlet descriptor *slot `count` channels (the host then replaces
// it with one that holds their vectors). On a host without multichannel
// signals the host has allocated the outlet already, with one channel, and
// nothing is done.
void set_channels(t_signal **slot, int count);

// Reports, once per DSP build that meets it, that an object could not get
// the memory for its channels' state and is silent.
void report_no_memory(void *object, int channels);

// The signal state of an object that remembers from block to block, one
// `State` per channel. Channel 0's lives in the record, so a mono object
// never allocates; the others' in one block from the host, made by the DSP
// method when the channel count grows. A DSP build with an unchanged count
// keeps every channel as it was; a channel that was not there in the last
// build starts from State{}, the state of a fresh object.
template <class State>
struct Channels {
    State first;     // channel 0
    State *more;     // channels 1, 2, ..., from getbytes
    int more_size;   // how many `more` has room for
    int more_used;   // how many of them the last DSP build used

    State *channel(int c) { return c == 0 ? &first : &more[c - 1]; }

    // Which channel a state handed to a perform routine is: for an object
    // that keeps a second set of states beside these, one per channel.
    int index_of(const State *state) const {
        return state == &first ? 0 : static_cast<int>(state - more) + 1;
    }

    // Every channel back to a fresh object's state: "clear", and the constructor.
    void clear() {
        first = State{};
        for (int c = 0; c < more_size; c++) more[c] = State{};
    }

    // `count` channels for the coming DSP build. False when the host has no
    // memory for them; the object then keeps the channels it had. Called
    // only by the DSP method, never while processing.
    bool use(int count) {
        const int wanted = count - 1;
        if (wanted > more_size) {
            const std::size_t bytes = static_cast<std::size_t>(wanted) * sizeof(State);
            auto *grown = static_cast<State *>(getbytes(bytes));
            if (!grown) return false;
            const int kept = more_used;
            for (int c = 0; c < kept; c++) grown[c] = more[c];
            release();
            more = grown;
            more_size = wanted;
            more_used = kept;
        }
        for (int c = more_used; c < wanted; c++) more[c] = State{};
        more_used = wanted > 0 ? wanted : 0;
        return true;
    }

    // The free routine's part: the extra channels go back to the host.
    void release() {
        if (more) freebytes(more, static_cast<std::size_t>(more_size) * sizeof(State));
        more = nullptr;
        more_size = 0;
        more_used = 0;
    }
};

}  // namespace kv
