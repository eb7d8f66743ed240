// A stand-in for the Pd host, for driving the library's real registration
// routines, constructors, DSP methods and perform routines without Pd.
//
// It records what the library registers (classes in order, their constructors,
// creation-argument types, aliases, methods, the main-signal-inlet offset),
// what each constructor creates (inlets left to right with the field each
// float inlet writes, signal outlets), and what each DSP method passes to
// dsp_add. Records are zero-filled like Pd's; getbytes/freebytes are checked
// for matching sizes so that a leak or a wrong size fails the test.
//
// It plays one of two hosts, chosen by KOLVANE_STUB_PD in the environment
// when the library loads: Pd 0.55 (the default), which has multichannel
// signals (a class flagged for them gets descriptors of several channels and
// sets its outlets' channel counts through signal_setmultiout), or Pd 0.53
// (KOLVANE_STUB_PD=0.53), which has none: there every descriptor is mono,
// laid out as 0.53 lays it out, and signal_setmultiout must not be called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/pd.hpp"

namespace stub {

struct Method {
    std::string selector;
    t_method function;
    std::vector<t_atomtype> arg_types;
};

struct ClassInfo {
    std::string name;
    t_class *handle = nullptr;
    t_newmethod constructor = nullptr;
    t_method free_routine = nullptr;
    std::size_t size = 0;
    int flags = 0;
    std::vector<t_atomtype> arg_types;
    int main_signal_offset = -1;
    std::vector<Method> methods;
    const Method *method(const std::string &selector) const;
};

struct Alias {
    std::string name;
    t_newmethod constructor;
    std::vector<t_atomtype> arg_types;
};

// Everything kolvane_setup did, in call order.
struct Registry {
    std::vector<ClassInfo> classes;  // in class_new order
    std::vector<Alias> aliases;
    std::vector<std::string> calls;  // "class_new kv_chop~", "class_addcreator kv.chop~", ...
    std::vector<std::string> posts;  // every post(), formatted
    std::vector<std::string> errors; // every pd_error(), formatted
    const ClassInfo *find(const std::string &name) const;
};

// Loads the library once per process (calls kolvane_setup) and returns what it registered.
const Registry &library();

// Whether the host played here has multichannel signals (Pd 0.54 and later).
bool multichannel_host();

// Pd 0.54's class flag for classes that take multichannel signals.
constexpr int class_multichannel = 0x10;

// Errors posted through pd_error since the last call, which forgets them.
std::vector<std::string> take_errors();

struct Inlet {
    bool is_signal;
    t_float *field;  // for float inlets: where the host stores the float
};

// Settings the host reports to the library.
void set_sample_rate(t_float sr);
void set_block_size(int n);

// The inner loops the library runs, as it asks for them (kv::wide_vectors,
// kv::split_rounding): by default the processor's own answers, with the
// baseline build under KOLVANE_BASELINE in the environment; a test that
// checks every path chooses each in turn and then goes back to the default.
struct InnerLoops {
    bool wide;   // the AVX2 build (only on a processor that has AVX2 and FMA)
    bool split;  // rounding partly by arithmetic
};
void choose_inner_loops(const InnerLoops &loops);
void default_inner_loops();

// Bytes handed out by getbytes and not yet returned.
std::size_t bytes_outstanding();

// Makes getbytes return null once `successes` more calls have succeeded
// (-1: never fail, the default).
void fail_getbytes_after(int successes);

// A_GIMME creation arguments, as the host passes them.
struct Atoms {
    std::vector<t_atom> list;
};

// One object created through its class's real constructor.
void register_record(t_object *);
void forget_record(t_object *);
void register_inlet(t_object *, Inlet);
void register_outlet(t_object *);
void set_outlet_channels(t_signal **, int);

class Object {
public:
    // Float creation arguments, as many as the class declares (missing ones arrive as 0).
    Object(const std::string &class_name, std::vector<t_float> args = {});
    Object(const std::string &class_name, Atoms atoms);
    ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    bool created() const { return record_ != nullptr; }
    const ClassInfo &info() const { return *info_; }
    t_object *record() const { return record_; }
    const std::vector<Inlet> &inlets() const { return inlets_; }
    int signal_inlets() const;
    int float_inlet_count() const;
    int signal_outlets() const { return outlets_; }

    // A float "sent to" inlet k: stored where the host would store it (inlet 0 is `f`).
    void send(int inlet, t_float value);
    t_float stored(int inlet) const;

    // Calls a registered method as the host would for a message.
    void message(const std::string &selector, std::vector<t_atom> atoms = {});

    // The DSP method with one descriptor per vector (inputs, then outputs), all of length n
    // and mono. Records the dsp_add calls; returns the words of the first (word 0 the
    // perform routine).
    const std::vector<t_int> &dsp(std::vector<t_sample *> vectors, int n, t_float sr = 44100);

    // The DSP method on a multichannel host: input k holds in_channels[k]
    // channels of n samples one after another from inputs[k], in a vector
    // with room for capacities[k] samples. Each outlet gets its vectors when
    // the DSP method sets its channel count: from its input given by
    // output_on_input (as Pd reuses a vector freed by an input), where that
    // input's vector has room for them, or else its own. Unlike dsp(), on a
    // host without multichannel signals this fails.
    void dsp_channels(const std::vector<t_sample *> &inputs, const std::vector<int> &in_channels,
                      const std::vector<std::size_t> &capacities, int n,
                      const std::vector<int> &output_on_input = {}, t_float sr = 44100);
    // After dsp_channels: outlet k's vectors and channel count.
    t_sample *output(int k) const;
    int output_channels(int k) const;

    // Every dsp_add call of the last DSP method, in order.
    const std::vector<std::vector<t_int>> &chain() const { return chain_; }
    // Runs the perform routines of the last DSP method once each, in order;
    // checks their return values. Where a method (of any object) asked the
    // host to rebuild the chain (canvas_update_dsp) since this object's
    // last DSP method, that runs again first, on the same vectors, as Pd's
    // rebuild of the whole chain would call it.
    void perform();

private:
    void finish(t_object *made);
    struct LastDsp {
        std::vector<t_sample *> inputs;
        std::vector<int> in_channels;
        std::vector<std::size_t> capacities;
        std::vector<t_sample *> mono_outputs;
        int n = 0;
        std::vector<int> output_on_input;
        t_float sr = 44100;
    } last_dsp_;
    unsigned dsp_generation_ = 0;  // the host's rebuild count at the last DSP method
    const ClassInfo *info_ = nullptr;
    t_object *record_ = nullptr;
    std::vector<Inlet> inlets_;
    int outlets_ = 0;
    std::vector<t_int> words_;
    std::vector<std::vector<t_int>> chain_;
    std::vector<std::vector<t_sample>> own_outputs_;
    std::vector<t_sample *> output_vectors_;
    std::vector<int> output_counts_;
    void dsp_on(const std::vector<t_sample *> &inputs, const std::vector<int> &in_channels,
                const std::vector<std::size_t> &capacities, const std::vector<t_sample *> &mono_outputs,
                int n, const std::vector<int> &output_on_input, t_float sr);
    friend void set_outlet_channels(t_signal **, int);
    friend void register_record(t_object *);
    friend void forget_record(t_object *);
    friend void register_inlet(t_object *, Inlet);
    friend void register_outlet(t_object *);
};

// How the vectors of a run share memory: output k writes into the vector of
// input output_on_input[k], or into its own where that is -1 or missing.
struct Layout {
    std::vector<int> output_on_input;
    std::string name;
    static Layout separate();
    static Layout in_place();  // the first output on the first input, as Pd often does
};

// Runs a whole signal through an object in blocks of n: one dsp() call, then
// one perform() per block, inputs copied in and outputs copied out around each.
// `inputs` holds one signal per signal inlet, all of the same length (a
// multiple of n). The descriptors carry the sample rate `sr`. Returns one
// signal per outlet. `before_block`, where given, is called with the index
// of each block before it runs (to send a float, say).
using BlockHook = std::function<void(std::size_t block)>;
std::vector<std::vector<t_sample>> run(Object &object,
                                       const std::vector<std::vector<t_sample>> &inputs, int n,
                                       const Layout &layout = Layout::separate(),
                                       t_float sr = 44100, const BlockHook &before_block = {});

// A whole multichannel signal through an object in blocks of n, on a
// multichannel host: inputs[k][c] is channel c of signal inlet k, all of one
// length (a multiple of n). Returns outputs[k][c], channel c of outlet k. With
// `in_place`, each outlet takes the vectors of the input of its index (where
// there is one with room for them).
std::vector<std::vector<std::vector<t_sample>>> run_channels(
    Object &object, const std::vector<std::vector<std::vector<t_sample>>> &inputs, int n,
    bool in_place = false, t_float sr = 44100, const BlockHook &before_block = {});

// Convenience for one-in, one-out classes.
std::vector<t_sample> run1(Object &object, const std::vector<t_sample> &input, int n,
                           const Layout &layout = Layout::separate());

t_atom float_atom(t_float value);
t_atom symbol_atom(const char *name);

// Bit-level comparison helpers: NaN and -0 compare by their bits.
kv::sample_word bits(t_float value);
std::string describe(t_float value);  // "0.5 (0x3f000000)"

}  // namespace stub
