// The stand-in host: just enough of Pd's loadable-module interface to run the
// library's routines and to see what they asked of the host.

#include "tests/perform/stub_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/export.hpp"
#include "core/vectors.hpp"

// Implements Pd's C functions over in-memory records, so a test can load the library, construct an
// object, build its DSP chain and run blocks of samples through it. Loading fills one registry,
// from which Object finds a constructor by name. The DSP step hands descriptors to the object's
// dsp method and keeps the words it passes to dsp_add; perform then calls those routines, and the
// run helpers feed them block after block. Globals name the object being constructed or in its DSP
// method, so one object at a time may be in either step. The DSP step must come before perform.
extern "C" void kolvane_setup(void);

struct _class {
    std::size_t index;  // into Registry::classes
};

namespace stub {
namespace {

Registry registry;
// The addresses of these elements are the t_class pointers the library holds. A deque keeps them
// valid as more are pushed at the back.
std::deque<_class> handles;
// One symbol per name, each in its own allocation, so equal names give the same pointer for as
// long as the program runs.
std::map<std::string, std::unique_ptr<t_symbol>> symbols;
Object *constructing = nullptr;  // the object whose constructor runs now
// Blocks given by getbytes and not yet freed, with the size that was asked for each.
std::map<void *, std::size_t> allocations;
// One entry per dsp_add call. It is emptied just before a DSP method runs and copied into the
// object afterwards.
std::vector<std::vector<t_int>> dsp_chain;
unsigned dsp_updates = 0;  // how many times a method asked for a rebuild
t_float sample_rate = 44100;
int block_size = 64;
// How many more getbytes calls succeed before one fails; -1 means that no failure is planned.
int getbytes_successes_left = -1;
// Only the addresses matter: they serve as non-null results for every outlet and inlet made, and
// nothing is read through them.
char outlet_token, inlet_token;

// The host played: Pd 0.55 unless KOLVANE_STUB_PD says 0.53.
bool plays_053() {
    // The environment is read once, at the first call, so the host played cannot change during a
    // run. The text must be exactly 0.53.
    static const bool old = [] {
        const char *version = std::getenv("KOLVANE_STUB_PD");
        return version && std::strcmp(version, "0.53") == 0;
    }();
    return old;
}

// A signal descriptor as the host hands it over: the header's t_signal,
// with room beyond it for the fields of a newer host's (this file may be
// built against either header). The channel count sits where Pd 0.54 and
// later keep it, just after the sample rate; Pd 0.53 keeps its reference
// count there, which the stub then sets to a plausible channel count, so a
// library that read it there would be caught.
struct Descriptor {
    t_signal signal;
    unsigned char beyond[64];
};
// Mirrors the leading fields only to let the compiler work out the offset. With 8-byte pointers
// and a 4-byte t_float the fields stand at 0, 8, 16 and 20, so nchans_at is 20.
struct Head054 {
    int s_length;
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
};
constexpr std::size_t nchans_at = offsetof(Head054, s_nchans);
// Differs from the single channel every signal has under 0.53, so a library that took it for a
// channel count would act on 3 instead of 1.
constexpr int refcount_053 = 3;

// Writes by offset and not by field name, because the header in use may have no such field. The
// bytes may then lie past the end of signal, in beyond.
void write_channels(Descriptor &d, int channels) {
    std::memcpy(reinterpret_cast<unsigned char *>(&d) + nchans_at, &channels, sizeof channels);
}

// The descriptors of the DSP method running now, and its outlets, which it
// has still to give their channel counts on a multichannel host.
struct Outlet {
    // Identifies the outlet: set_outlet_channels looks for the entry whose placeholder has the
    // address the library passes in.
    Descriptor *placeholder;
    int index;
    t_sample *mono_vector;       // for dsp(): the caller's vector, for a mono outlet
    t_sample *input_vector;      // an input's vector the outlet may take, or null
    std::size_t input_capacity;  // samples that vector has room for
    bool set;
    t_sample *taken = nullptr;   // the input's vector, where the outlet took it
};
// A deque, since set_outlet_channels appends descriptors while the DSP method still holds pointers
// to the earlier ones.
std::deque<Descriptor> descriptors;
std::vector<Outlet> pending_outlets;
// Set only while a dsp method runs; set_outlet_channels refuses to work when it is null.
Object *in_dsp = nullptr;

// Collects types up to the closing A_NULL, which is not stored. If first is already A_NULL the
// result is empty and no variadic argument is read. The caller does va_start and va_end.
std::vector<t_atomtype> read_types(t_atomtype first, va_list ap) {
    std::vector<t_atomtype> types;
    // An enum passed through an ellipsis arrives as an int, so it is read as one and cast back.
    for (t_atomtype t = first; t != A_NULL; t = static_cast<t_atomtype>(va_arg(ap, int)))
        types.push_back(t);
    return types;
}

// A handle holds just an index, so each access goes through the registry; at() throws if the index
// is out of range.
ClassInfo &info_of(t_class *c) {
    return registry.classes.at(c->index);
}

}  // namespace

// Only the first record made during a constructor is taken as the object's own. A pd_new outside a
// constructor is not noted.
void register_record(t_object *record) {
    if (constructing && !constructing->record_) constructing->record_ = record;
}

// Clears the note when a constructor frees its own record, which is how finish tells a tidy
// refusal from a leaked record.
void forget_record(t_object *record) {
    if (constructing && constructing->record_ == record) constructing->record_ = nullptr;
}

// Credits the inlet to the object under construction. The owner must be the record noted by
// register_record, so pd_new has to come first.
void register_inlet(t_object *owner, Inlet inlet) {
    if (!constructing || constructing->record_ != owner) {
        ADD_FAILURE() << "inlet created outside its object's constructor";
        return;
    }
    constructing->inlets_.push_back(inlet);
}

void register_outlet(t_object *owner) {
    if (!constructing || constructing->record_ != owner) {
        ADD_FAILURE() << "outlet created outside its object's constructor";
        return;
    }
    constructing->outlets_++;
}

}  // namespace stub

using stub::registry;

extern "C" {

// The library and the inlet and outlet checks compare this symbol by address, so gensym must
// return this very object for its name.
t_symbol s_signal = {"signal", nullptr, nullptr};

t_symbol *gensym(const char *s) {
    if (std::strcmp(s, "signal") == 0) return &s_signal;
    auto &slot = stub::symbols[s];
    if (!slot) {
        slot = std::make_unique<t_symbol>();
        // The name points at the map's own key, which stays in place, and not at the caller's
        // string, which may not last.
        slot->s_name = stub::symbols.find(s)->first.c_str();
    }
    return slot.get();
}

// Pd's own signatures end their named parameters in an enum, t_atomtype,
// which clang 19 (the Zig compiler's) warns of before va_start: the enum is
// passed as the int it promotes to, as in Pd itself.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

t_class *class_new(t_symbol *name, t_newmethod newmethod, t_method freemethod, size_t size,
                   int flags, t_atomtype arg1, ...) {
    va_list ap;
    va_start(ap, arg1);
    stub::ClassInfo info;
    info.name = name->s_name;
    info.constructor = newmethod;
    info.free_routine = freemethod;
    info.size = size;
    info.flags = flags;
    info.arg_types = stub::read_types(arg1, ap);
    va_end(ap);
    // The index is taken before the class is appended, so it equals the position the class is
    // about to get: 0 for the first, 1 for the second.
    stub::handles.push_back({registry.classes.size()});
    // The handle must be in info before the push_back below, which stores a copy; class_of later
    // finds the class by this pointer.
    info.handle = &stub::handles.back();
    registry.classes.push_back(info);
    registry.calls.push_back("class_new " + info.name);
    return info.handle;
}

// An alias carries its own constructor and argument types, which may differ from those of the
// class it makes.
void class_addcreator(t_newmethod newmethod, t_symbol *s, t_atomtype type1, ...) {
    va_list ap;
    va_start(ap, type1);
    registry.aliases.push_back({s->s_name, newmethod, stub::read_types(type1, ap)});
    va_end(ap);
    registry.calls.push_back(std::string("class_addcreator ") + s->s_name);
}

void class_domainsignalin(t_class *c, int onset) {
    // The offset, in bytes from the start of the record, of the float behind the main inlet;
    // inlet_field adds it to the record's address.
    stub::info_of(c).main_signal_offset = onset;
    registry.calls.push_back("class_domainsignalin " + stub::info_of(c).name);
}

void class_addmethod(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1, ...) {
    va_list ap;
    va_start(ap, arg1);
    stub::info_of(c).methods.push_back({sel->s_name, fn, stub::read_types(arg1, ap)});
    va_end(ap);
    registry.calls.push_back("class_addmethod " + stub::info_of(c).name + " " + sel->s_name);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void pd_error(const void *, const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text past 1023 characters is cut off, and the line is always terminated.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    registry.errors.push_back(line);
}

const char *class_getname(const t_class *c) {
    return stub::registry.classes.at(c->index).name.c_str();
}

// Exported from the test program on Windows, where the library finds it by
// name in the program that holds Pd's functions.
KV_EXPORT void signal_setmultiout(t_signal **sig, int nchans) {
    stub::set_outlet_channels(sig, nchans);
}

void post(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    registry.posts.push_back(line);
    registry.calls.push_back("post");
}

t_pd *pd_new(t_class *cls) {
    // Zero-filled and as large as the class declared in class_new, so the library's fields after
    // the t_object start at zero.
    auto *record = static_cast<t_object *>(std::calloc(1, stub::info_of(cls).size));
    record->ob_pd = cls;
    stub::register_record(record);
    return &record->ob_pd;
}

// Frees a record as Pd does: the class's free routine first, then the record.
void pd_free(t_pd *x) {
    // ob_pd stands at the very start of the record, so the pointer pd_new returned is also the
    // address to free.
    auto *record = reinterpret_cast<t_object *>(x);
    const stub::ClassInfo &info = stub::info_of(record->ob_pd);
    if (info.free_routine) reinterpret_cast<void (*)(void *)>(info.free_routine)(record);
    stub::forget_record(record);
    std::free(record);
}

t_outlet *outlet_new(t_object *owner, t_symbol *s) {
    EXPECT_EQ(s, &s_signal) << "only signal outlets are expected";
    stub::register_outlet(owner);
    return reinterpret_cast<t_outlet *>(&stub::outlet_token);
}

t_inlet *inlet_new(t_object *owner, t_pd *dest, t_symbol *s1, t_symbol *s2) {
    EXPECT_EQ(dest, &owner->ob_pd);
    EXPECT_EQ(s1, &s_signal);
    EXPECT_EQ(s2, &s_signal);
    // A signal inlet has no float field here, so send and stored report a failure for it.
    stub::register_inlet(owner, {true, nullptr});
    return reinterpret_cast<t_inlet *>(&stub::inlet_token);
}

t_inlet *floatinlet_new(t_object *owner, t_float *fp) {
    // Keeps the address of the object's own float, through which send writes and stored reads.
    stub::register_inlet(owner, {false, fp});
    return reinterpret_cast<t_inlet *>(&stub::inlet_token);
}

t_float sys_getsr(void) {
    return stub::sample_rate;
}

int sys_getblksize(void) {
    return stub::block_size;
}

// After fail_getbytes_after(2), two calls succeed, the third returns null, and the count goes back
// to -1, so later calls succeed again.
void *getbytes(size_t nbytes) {
    if (stub::getbytes_successes_left == 0) {
        stub::getbytes_successes_left = -1;
        return nullptr;
    }
    if (stub::getbytes_successes_left > 0) stub::getbytes_successes_left--;
    // A request for 0 bytes still allocates one, so the block has an address of its own to be
    // found by; the size recorded for it stays 0.
    void *block = std::calloc(nbytes ? nbytes : 1, 1);
    stub::allocations[block] = nbytes;
    return block;
}

void freebytes(void *x, size_t nbytes) {
    auto found = stub::allocations.find(x);
    if (found == stub::allocations.end()) {
        // An unknown pointer is reported and left alone, as passing it to std::free could corrupt
        // the heap.
        ADD_FAILURE() << "freebytes of a block getbytes never gave";
        return;
    }
    EXPECT_EQ(found->second, nbytes) << "freebytes with another size than getbytes";
    stub::allocations.erase(found);
    std::free(x);
}

// A method that changes how its object processes asks the host to rebuild
// the DSP chain; the stand-in does that before the next block it runs.
void canvas_update_dsp(void) {
    // Only counts. An object compares this with the count at its last DSP step, so several
    // requests between two blocks lead to one rebuild.
    stub::dsp_updates++;
}

// Lays out the words as a perform routine expects them: the routine itself in word 0, then its n
// arguments. A call with n = 3 therefore makes four words.
void dsp_add(t_perfroutine f, int n, ...) {
    std::vector<t_int> words{reinterpret_cast<t_int>(f)};
    va_list ap;
    va_start(ap, n);
    // Each variadic argument is read at the full width of t_int, so callers must pass them as
    // t_int or something of the same width.
    for (int i = 0; i < n; i++) words.push_back(va_arg(ap, t_int));
    va_end(ap);
    stub::dsp_chain.push_back(words);
}

}  // extern "C"

// The version of the host played. Pd 0.55's header hides the function behind
// an inline wrapper of the same name, and declares it returning the version
// code where 0.53's returns nothing: the definition takes the declared type.
#undef sys_getversion
using VersionResult = decltype(sys_getversion(nullptr, nullptr, nullptr));
extern "C" VersionResult sys_getversion(int *major, int *minor, int *bugfix) {
    // Answers 0.53.1 or 0.55.2.
    const int version[3] = {0, stub::plays_053() ? 53 : 55, stub::plays_053() ? 1 : 2};
    if (major) *major = version[0];
    if (minor) *minor = version[1];
    if (bugfix) *bugfix = version[2];
    // For 0.55.2 the code is 55 * 256 + 2 = 14082. This is no template, so the return is compiled
    // even for a void result; the cast to VersionResult keeps it valid there.
    if constexpr (!std::is_void_v<VersionResult>)
        return static_cast<VersionResult>((version[0] << 16) | (version[1] << 8) | version[2]);
}

namespace stub {

bool multichannel_host() {
    return !plays_053();
}

// Hands over the errors so far and leaves the list empty, so the next call returns only newer
// ones.
std::vector<std::string> take_errors() {
    std::vector<std::string> errors;
    errors.swap(registry.errors);
    return errors;
}

const Method *ClassInfo::method(const std::string &selector) const {
    for (const auto &m : methods)
        if (m.selector == selector) return &m;
    return nullptr;
}

const ClassInfo *Registry::find(const std::string &name) const {
    for (const auto &c : classes)
        if (c.name == name) return &c;
    return nullptr;
}

const Registry &library() {
    // The setup routine runs once, at the first call; running it again would register each class a
    // second time. Object construction gets here through creator_for.
    static const bool loaded = [] {
        kolvane_setup();
        return true;
    }();
    (void)loaded;
    return registry;
}

// Changes only what sys_getsr answers. The rate in the signal descriptors is the one given to the
// DSP step.
void set_sample_rate(t_float sr) {
    sample_rate = sr;
}

void set_block_size(int n) {
    block_size = n;
}

// With 0 the very next getbytes call fails; a negative count cancels a planned failure.
void fail_getbytes_after(int successes) {
    getbytes_successes_left = successes;
}

// Adds up the sizes as they were asked for, so a block of 0 bytes that was never freed adds
// nothing.
std::size_t bytes_outstanding() {
    std::size_t total = 0;
    for (const auto &[block, size] : allocations) total += size;
    return total;
}

namespace {

// The constructor behind a typed name: a class name or an alias.
struct Creator {
    t_newmethod constructor = nullptr;
    std::vector<t_atomtype> arg_types;
};

// Aliases are searched before class names, so an alias wins if both exist. An unknown name gives a
// null constructor, which the callers test.
Creator creator_for(const std::string &name) {
    const Registry &r = library();
    for (const auto &alias : r.aliases)
        if (alias.name == name) return {alias.constructor, alias.arg_types};
    if (const ClassInfo *info = r.find(name)) return {info->constructor, info->arg_types};
    return {};
}

// Goes by the handle in the record and not by the typed name, so an object made through an alias
// still finds its class.
const ClassInfo *class_of(const t_object *record) {
    for (const auto &c : registry.classes)
        if (c.handle == record->ob_pd) return &c;
    return nullptr;
}

using New0 = void *(*)();
using New1 = void *(*)(t_floatarg);
using New2 = void *(*)(t_floatarg, t_floatarg);
using NewGimme = void *(*)(t_symbol *, int, t_atom *);

}  // namespace

Object::Object(const std::string &class_name, std::vector<t_float> args) {
    const Creator creator = creator_for(class_name);
    if (!creator.constructor) {
        ADD_FAILURE() << "no class or alias " << class_name;
        return;
    }
    for (t_atomtype t : creator.arg_types)
        if (t != A_DEFFLOAT) {
            ADD_FAILURE() << class_name << " does not take plain float arguments";
            return;
        }
    if (args.size() > creator.arg_types.size()) {
        ADD_FAILURE() << class_name << " takes at most " << creator.arg_types.size() << " floats";
        return;
    }
    args.resize(creator.arg_types.size(), 0.0f);  // the host passes 0 for an omitted A_DEFFLOAT
    // Set only around the call, so that pd_new, inlet_new and outlet_new credit what they make to
    // this object.
    constructing = this;
    void *made = nullptr;
    // After the resize the number of floats is the one the class declared, so the signature chosen
    // fits the constructor. A class of two floats given only 0.5 is called with 0.5 and 0.
    if (args.empty()) made = reinterpret_cast<New0>(creator.constructor)();
    else if (args.size() == 1) made = reinterpret_cast<New1>(reinterpret_cast<t_method>(creator.constructor))(args[0]);
    else if (args.size() == 2) made = reinterpret_cast<New2>(reinterpret_cast<t_method>(creator.constructor))(args[0], args[1]);
    else ADD_FAILURE() << "the stub calls constructors of up to two floats";
    constructing = nullptr;
    finish(static_cast<t_object *>(made));
}

Object::Object(const std::string &class_name, Atoms atoms_given) {
    std::vector<t_atom> &atoms = atoms_given.list;
    const Creator creator = creator_for(class_name);
    if (!creator.constructor || creator.arg_types != std::vector<t_atomtype>{A_GIMME}) {
        ADD_FAILURE() << "no A_GIMME class " << class_name;
        return;
    }
    constructing = this;
    // The constructor receives the typed name, alias or not, as its symbol. The atoms live only
    // until this constructor returns, so the library must copy what it keeps.
    void *made = reinterpret_cast<NewGimme>(reinterpret_cast<t_method>(creator.constructor))(
        gensym(class_name.c_str()), static_cast<int>(atoms.size()), atoms.data());
    constructing = nullptr;
    finish(static_cast<t_object *>(made));
}

void Object::finish(t_object *made) {
    if (!made) {  // the constructor refused: it must have freed its record (pd_free)
        // A record still noted here means that pd_new was called with no matching pd_free.
        if (record_) ADD_FAILURE() << "a failed constructor must free its record";
        record_ = nullptr;
        return;
    }
    EXPECT_EQ(made, record_) << "the constructor must return the record pd_new gave";
    record_ = made;
    info_ = class_of(made);
    if (!info_) ADD_FAILURE() << "the record has no registered class";
}

// The free routine runs while the record's fields are still there, and only then is the memory
// released.
Object::~Object() {
    if (!record_) return;
    if (info_ && info_->free_routine)
        reinterpret_cast<void (*)(void *)>(info_->free_routine)(record_);
    std::free(record_);
}

int Object::signal_inlets() const {
    int count = 1;  // the main signal inlet
    // A true flag counts as 1. With one signal inlet and two float inlets created, this gives 2
    // and float_inlet_count gives 2.
    for (const auto &inlet : inlets_) count += inlet.is_signal;
    return count;
}

int Object::float_inlet_count() const {
    int count = 0;
    for (const auto &inlet : inlets_) count += !inlet.is_signal;
    return count;
}

namespace {

// Inlet k as the user sees it: 0 is the main signal inlet, then the created ones.
t_float *inlet_field(const Object &object, int inlet) {
    if (inlet == 0) {
        const int offset = object.info().main_signal_offset;
        if (offset < 0) return nullptr;
        return reinterpret_cast<t_float *>(reinterpret_cast<char *>(object.record()) + offset);
    }
    if (inlet < 0 || inlet > static_cast<int>(object.inlets().size())) return nullptr;
    return object.inlets()[inlet - 1].field;
}

}  // namespace

// Writes straight into the record, so no method of the object runs; the object sees the value when
// it next reads the field.
void Object::send(int inlet, t_float value) {
    t_float *field = inlet_field(*this, inlet);
    if (!field) {
        ADD_FAILURE() << "inlet " << inlet << " takes no float";
        return;
    }
    *field = value;
}

t_float Object::stored(int inlet) const {
    t_float *field = inlet_field(*this, inlet);
    if (!field) {
        ADD_FAILURE() << "inlet " << inlet << " stores no float";
        return 0;
    }
    return *field;
}

void Object::message(const std::string &selector, std::vector<t_atom> atoms) {
    const Method *m = info_ ? info_->method(selector) : nullptr;
    if (!m) {
        ADD_FAILURE() << "no method " << selector;
        return;
    }
    // An A_GIMME method gets the selector and all the atoms unchecked, whatever their types.
    if (m->arg_types == std::vector<t_atomtype>{A_GIMME}) {
        reinterpret_cast<void (*)(void *, t_symbol *, int, t_atom *)>(m->function)(
            record_, gensym(selector.c_str()), static_cast<int>(atoms.size()), atoms.data());
        return;
    }
    // Float arguments, as the host passes them: missing ones are 0.
    std::vector<t_float> floats;
    // The declared types decide how many floats are passed: an atom that is missing or no float
    // becomes 0, and extra atoms are dropped.
    for (std::size_t i = 0; i < m->arg_types.size(); i++) {
        if (m->arg_types[i] != A_FLOAT && m->arg_types[i] != A_DEFFLOAT) {
            ADD_FAILURE() << "the stub sends only float messages";
            return;
        }
        floats.push_back(i < atoms.size() && atoms[i].a_type == A_FLOAT ? atoms[i].a_w.w_float
                                                                         : 0.0f);
    }
    if (floats.empty()) reinterpret_cast<void (*)(void *)>(m->function)(record_);
    else if (floats.size() == 1)
        reinterpret_cast<void (*)(void *, t_floatarg)>(m->function)(record_, floats[0]);
    else ADD_FAILURE() << "the stub sends messages of up to one float";
}

// Gives an outlet its vector and channel count, in this order of choice: the caller's mono vector,
// an input's vector with enough room, or new storage owned by the object.
void set_outlet_channels(t_signal **sig, int nchans) {
    if (plays_053()) {
        ADD_FAILURE() << "signal_setmultiout called on a host without multichannel signals";
        return;
    }
    // The match is by the placeholder's address. A successful call replaces *sig, so the pointer
    // it leaves there matches no placeholder.
    auto outlet = std::find_if(pending_outlets.begin(), pending_outlets.end(),
                               [sig](const Outlet &o) { return &o.placeholder->signal == *sig; });
    if (!in_dsp || outlet == pending_outlets.end()) {
        ADD_FAILURE() << "signal_setmultiout on a descriptor that is no outlet of a DSP method now";
        return;
    }
    if (outlet->set) ADD_FAILURE() << "outlet " << outlet->index << " given channels twice";
    if (nchans < 1) {
        ADD_FAILURE() << "outlet " << outlet->index << " given " << nchans << " channels";
        return;
    }
    outlet->set = true;
    const int n = outlet->placeholder->signal.s_n;
    // Channels lie one after another in one vector: 3 channels of 64 samples need 192, which fits
    // an input with room for 256 but not one with room for 128.
    const std::size_t samples = static_cast<std::size_t>(nchans) * static_cast<std::size_t>(n);
    t_sample *vector;
    if (outlet->mono_vector) {
        EXPECT_EQ(nchans, 1) << "mono inputs, outlet " << outlet->index;
        vector = outlet->mono_vector;
    } else if (outlet->input_vector && outlet->input_capacity >= samples &&
               std::none_of(pending_outlets.begin(), pending_outlets.end(), [&](const Outlet &o) {
                   // Only an outlet that really took the vector counts; one that merely could have
                   // taken it and got other storage has taken still null.
                   return o.set && &o != &*outlet && o.taken == outlet->input_vector;
               })) {
        // A freed input's vector goes to one outlet only.
        vector = outlet->input_vector;
        outlet->taken = vector;
    } else {
        // At least one sample, so that even a block length of 0 yields a real address. The storage
        // lasts until the next DSP step clears own_outputs_.
        in_dsp->own_outputs_.emplace_back(samples > 0 ? samples : 1, 0.0f);
        vector = in_dsp->own_outputs_.back().data();
    }
    // Pd hands over a new descriptor in place of the placeholder.
    Descriptor &made = descriptors.emplace_back();
    made.signal.s_n = n;
    made.signal.s_vec = vector;
    made.signal.s_sr = outlet->placeholder->signal.s_sr;
    write_channels(made, nchans);
    *sig = &made.signal;
    // Kept for output and output_channels, by which the run helpers find the results.
    in_dsp->output_vectors_[outlet->index] = vector;
    in_dsp->output_counts_[outlet->index] = nchans;
}

// The shared DSP step behind dsp, dsp_channels and the rebuild in perform: it builds the
// descriptors, inputs first and then outlets, runs the dsp method and stores the chain.
void Object::dsp_on(const std::vector<t_sample *> &inputs, const std::vector<int> &in_channels,
                    const std::vector<std::size_t> &capacities,
                    const std::vector<t_sample *> &mono_outputs, int n,
                    const std::vector<int> &output_on_input, t_float sr) {
    const Method *m = info_ ? info_->method("dsp") : nullptr;
    last_dsp_ = {inputs, in_channels, capacities, mono_outputs, n, output_on_input, sr};
    // Noted before the dsp method runs, so a rebuild requested from inside that method is still
    // carried out at the next perform.
    dsp_generation_ = dsp_updates;
    // The old chain goes first, so after any failure below perform reports a missing chain and
    // does not run words with outdated pointers.
    words_.clear();
    chain_.clear();
    own_outputs_.clear();
    const int outs = signal_outlets();
    output_vectors_.assign(outs, nullptr);
    output_counts_.assign(outs, 0);
    if (!m) {
        ADD_FAILURE() << "no dsp method";
        return;
    }
    // The host's way with this class: a class flagged multichannel on a
    // multichannel host gets placeholders for its outlets; any other gets
    // them allocated, one channel each, as every Pd does.
    const bool flagged = !plays_053() && (info_->flags & class_multichannel);
    descriptors.clear();
    pending_outlets.clear();
    std::vector<t_signal *> pointers;
    for (std::size_t k = 0; k < inputs.size(); k++) {
        Descriptor &d = descriptors.emplace_back();
        d.signal.s_n = n;
        d.signal.s_vec = inputs[k];
        d.signal.s_sr = sr;
        write_channels(d, plays_053() ? refcount_053 : in_channels[k]);
        pointers.push_back(&d.signal);
    }
    for (int k = 0; k < outs; k++) {
        Descriptor &d = descriptors.emplace_back();
        d.signal.s_n = n;
        d.signal.s_sr = sr;
        t_sample *mono = k < static_cast<int>(mono_outputs.size()) ? mono_outputs[k] : nullptr;
        if (flagged) {
            // A placeholder has no vector and 0 channels until the dsp method calls
            // signal_setmultiout for it.
            d.signal.s_vec = nullptr;
            write_channels(d, 0);
            // An outlet with no entry, or one naming no existing input, takes no input's vector.
            const int on = k < static_cast<int>(output_on_input.size()) ? output_on_input[k] : -1;
            const bool takes = on >= 0 && on < static_cast<int>(inputs.size());
            pending_outlets.push_back({&d, k, mono, takes ? inputs[on] : nullptr,
                                       takes ? capacities[on] : 0, false});
        } else {
            // dsp_channels supplies no mono outputs, so a class without the flag ends here.
            if (!mono) {
                ADD_FAILURE() << "multichannel signals for a class without the multichannel flag";
                return;
            }
            d.signal.s_vec = mono;
            write_channels(d, plays_053() ? refcount_053 : 1);
            output_vectors_[k] = mono;
            output_counts_[k] = 1;
        }
        pointers.push_back(&d.signal);
    }
    // Emptied right before the call, so the chain holds only what this object's method adds.
    dsp_chain.clear();
    in_dsp = this;
    reinterpret_cast<void (*)(void *, t_signal **)>(m->function)(record_, pointers.data());
    in_dsp = nullptr;
    for (const Outlet &o : pending_outlets)
        if (!o.set) ADD_FAILURE() << "the DSP method left outlet " << o.index << " without channels";
    // The entries point into descriptors and are meaningless once the method has returned.
    pending_outlets.clear();
    if (dsp_chain.empty()) {
        ADD_FAILURE() << "the dsp method must call dsp_add";
        return;
    }
    chain_ = dsp_chain;
    // dsp returns only the first routine's words; perform runs the whole chain.
    words_ = chain_.front();
}

// Expects the input vectors first and then the outputs: with two signal inlets and one outlet, the
// third vector is the output. Each holds one channel of n samples.
const std::vector<t_int> &Object::dsp(std::vector<t_sample *> vectors, int n, t_float sr) {
    const int ins = signal_inlets();
    if (static_cast<int>(vectors.size()) != ins + signal_outlets()) {
        ADD_FAILURE() << "the object has " << ins << " signal inlets and " << signal_outlets()
                      << " outlets, not " << vectors.size() << " vectors";
        words_.clear();
        chain_.clear();
        return words_;
    }
    const std::vector<t_sample *> inputs(vectors.begin(), vectors.begin() + ins);
    const std::vector<t_sample *> outputs(vectors.begin() + ins, vectors.end());
    dsp_on(inputs, std::vector<int>(inputs.size(), 1),
           std::vector<std::size_t>(inputs.size(), static_cast<std::size_t>(n)), outputs, n, {},
           sr);
    return words_;
}

void Object::dsp_channels(const std::vector<t_sample *> &inputs,
                          const std::vector<int> &in_channels,
                          const std::vector<std::size_t> &capacities, int n,
                          const std::vector<int> &output_on_input, t_float sr) {
    if (plays_053()) {
        ADD_FAILURE() << "Pd 0.53 has no multichannel signals";
        return;
    }
    // The three lists are indexed together in dsp_on, so their lengths must agree before it is
    // called.
    if (inputs.size() != in_channels.size() || inputs.size() != capacities.size() ||
        static_cast<int>(inputs.size()) != signal_inlets()) {
        ADD_FAILURE() << "one vector, channel count and capacity per signal inlet";
        return;
    }
    dsp_on(inputs, in_channels, capacities, {}, n, output_on_input, sr);
}

// Throws for an index out of range, a negative one included, since the cast makes it huge.
t_sample *Object::output(int k) const {
    return output_vectors_.at(static_cast<std::size_t>(k));
}

int Object::output_channels(int k) const {
    return output_counts_.at(static_cast<std::size_t>(k));
}

void Object::perform() {
    if (chain_.empty()) {
        ADD_FAILURE() << "perform before dsp";
        return;
    }
    // The count is shared by all objects, so a request from one makes each other object rebuild
    // before its next block too.
    if (dsp_generation_ != dsp_updates) {
        // dsp_on takes its arguments by reference and overwrites last_dsp_, so they come from a
        // copy.
        const LastDsp last = last_dsp_;
        dsp_on(last.inputs, last.in_channels, last.capacities, last.mono_outputs, last.n,
               last.output_on_input, last.sr);
    }
    for (auto &words : chain_) {
        auto routine = reinterpret_cast<t_perfroutine>(words[0]);
        t_int *next = routine(words.data());
        // Pd finds the next routine by this return value: one with three arguments must return its
        // word pointer plus 4. Here it is only checked, as each routine has its own list of words.
        EXPECT_EQ(next, words.data() + words.size()) << "a perform routine returns past its words";
    }
}

// Inputs and results are indexed by inlet or outlet, then channel, then sample.
std::vector<std::vector<std::vector<t_sample>>> run_channels(
    Object &object, const std::vector<std::vector<std::vector<t_sample>>> &inputs, int n,
    bool in_place, t_float sr, const BlockHook &before_block) {
    const int ins = object.signal_inlets();
    const int outs = object.signal_outlets();
    std::vector<std::vector<std::vector<t_sample>>> results(outs);
    if (static_cast<int>(inputs.size()) != ins) {
        ADD_FAILURE() << "the object has " << ins << " signal inlets, not " << inputs.size();
        return results;
    }
    const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::size_t total = 0;
    std::vector<int> channels;
    std::vector<std::size_t> capacities;
    // Each input in a vector of its own, with room up to the next power of
    // two, as Pd's vectors have: an outlet of more channels may then take it.
    std::vector<std::vector<t_sample>> vectors;
    for (const auto &input : inputs) {
        if (input.empty()) {
            ADD_FAILURE() << "an input of no channels";
            return results;
        }
        total = input[0].size();
        channels.push_back(static_cast<int>(input.size()));
        // For 3 channels of 64 samples, 192 rounds up to 256. The floor of 1 gives a vector with a
        // real address even when the block length is 0.
        const std::size_t room = std::bit_ceil(std::max<std::size_t>(input.size() * length, 1));
        capacities.push_back(room);
        vectors.emplace_back(room, 0.0f);
    }
    for (const auto &input : inputs)
        for (const auto &channel : input)
            if (channel.size() != total || (n > 0 && total % length != 0)) {
                ADD_FAILURE() << "channels must all have one length, a multiple of " << n;
                return results;
            }
    std::vector<t_sample *> pointers;
    for (auto &v : vectors) pointers.push_back(v.data());
    std::vector<int> on_input;
    // In place, outlet k may take the vector of input k; outlets beyond the inputs get -1 and so
    // their own storage.
    for (int k = 0; k < outs; k++) on_input.push_back(in_place && k < ins ? k : -1);
    object.dsp_channels(pointers, channels, capacities, n, on_input, sr);
    if (n <= 0) {
        for (int block = 0; block < 3; block++) object.perform();
        return results;
    }
    for (int k = 0; k < outs; k++) results[k].resize(object.output_channels(k));
    for (std::size_t start = 0; start < total; start += length) {
        // Inputs are copied in afresh for every block, because an outlet sharing a vector has
        // overwritten the last one. Channel c starts at c * length, so with blocks of 64 the third
        // channel starts at 128.
        for (int k = 0; k < ins; k++)
            for (std::size_t c = 0; c < inputs[k].size(); c++)
                std::copy_n(inputs[k][c].begin() + static_cast<std::ptrdiff_t>(start), n,
                            vectors[k].begin() + static_cast<std::ptrdiff_t>(c * length));
        // Runs with the inputs in place but before perform, so what the hook sends takes effect in
        // this very block. It gets the block's index: start 128 with length 64 is block 2.
        if (before_block) before_block(start / length);
        object.perform();
        for (int k = 0; k < outs; k++)
            for (int c = 0; c < object.output_channels(k); c++) {
                // The vector is asked for again after each perform, since a rebuild inside it may
                // have moved the output.
                const t_sample *from = object.output(k) + static_cast<std::size_t>(c) * length;
                results[k][c].insert(results[k][c].end(), from, from + n);
            }
    }
    return results;
}

std::vector<std::vector<t_sample>> run(Object &object,
                                       const std::vector<std::vector<t_sample>> &inputs, int n,
                                       const Layout &layout, t_float sr,
                                       const BlockHook &before_block) {
    const int ins = object.signal_inlets();
    const int outs = object.signal_outlets();
    std::vector<std::vector<t_sample>> results(outs);
    if (static_cast<int>(inputs.size()) != ins) {
        ADD_FAILURE() << "the object has " << ins << " signal inlets, not " << inputs.size();
        return results;
    }
    const std::size_t total = inputs.empty() ? 0 : inputs[0].size();
    // A block length of 0: the perform routine must touch nothing.
    constexpr t_sample canary = 12345.0f;
    // One sample even for a block length of 0, so there is something to compare with the canary.
    const std::size_t vector_size = n > 0 ? static_cast<std::size_t>(n) : 1;
    std::vector<std::vector<t_sample>> in_vectors(ins, std::vector<t_sample>(vector_size, canary));
    std::vector<std::vector<t_sample>> out_vectors(outs, std::vector<t_sample>(vector_size, canary));
    std::vector<t_sample *> vectors;
    for (auto &v : in_vectors) vectors.push_back(v.data());
    std::vector<t_sample *> out_pointers;
    for (int k = 0; k < outs; k++) {
        const int shared = k < static_cast<int>(layout.output_on_input.size())
                               ? layout.output_on_input[k]
                               : -1;
        // An outlet without a valid entry in the layout keeps a vector of its own; several outlets
        // may name the same input.
        out_pointers.push_back(shared >= 0 && shared < ins ? in_vectors[shared].data()
                                                           : out_vectors[k].data());
    }
    vectors.insert(vectors.end(), out_pointers.begin(), out_pointers.end());
    object.dsp(vectors, n, sr);
    if (n <= 0) {
        for (int block = 0; block < 3; block++) object.perform();
        // Bit patterns are compared, so any change at all to the sample shows.
        for (auto *v : vectors) EXPECT_EQ(bits(*v), bits(canary)) << "a block of 0 wrote a sample";
        return results;
    }
    for (const auto &input : inputs)
        if (input.size() != total || total % static_cast<std::size_t>(n) != 0) {
            ADD_FAILURE() << "inputs must all have one length, a multiple of " << n;
            return results;
        }
    for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(n)) {
        for (int k = 0; k < ins; k++)
            std::copy_n(inputs[k].begin() + static_cast<std::ptrdiff_t>(start), n,
                        in_vectors[k].begin());
        if (before_block) before_block(start / static_cast<std::size_t>(n));
        object.perform();
        // These pointers stay right across a rebuild, since mono outlets keep using the caller's
        // vectors. With a shared vector, this reads the output that replaced the input.
        for (int k = 0; k < outs; k++)
            results[k].insert(results[k].end(), out_pointers[k], out_pointers[k] + n);
    }
    return results;
}

// Returns the first outlet's samples only, or nothing for an object without signal outlets.
std::vector<t_sample> run1(Object &object, const std::vector<t_sample> &input, int n,
                           const Layout &layout) {
    auto outputs = run(object, {input}, n, layout);
    return outputs.empty() ? std::vector<t_sample>{} : outputs[0];
}

Layout Layout::separate() {
    return {{}, "separate"};
}

Layout Layout::in_place() {
    // Puts outlet 0 on the vector of inlet 0; any further outlets have no entry and stay separate.
    return {{0}, "in place"};
}

t_atom float_atom(t_float value) {
    t_atom atom;
    SETFLOAT(&atom, value);
    return atom;
}

t_atom symbol_atom(const char *name) {
    t_atom atom;
    SETSYMBOL(&atom, gensym(name));
    return atom;
}

// Tells apart values that == does not, such as 0 and -0, and lets a NaN equal itself. The cast
// compiles only if both types have the same size.
kv::sample_word bits(t_float value) {
    return std::bit_cast<kv::sample_word>(value);
}

std::string describe(t_float value) {
    char text[64];
    // 9 significant digits are enough to recover any 32-bit float, and 17 any 64-bit one. For a
    // 32-bit 1 the text is "1 (0x3f800000)".
    std::snprintf(text, sizeof text,
                  kv::sample_bits == 32 ? "%.9g (0x%08llx)" : "%.17g (0x%016llx)",
                  static_cast<double>(value), static_cast<unsigned long long>(bits(value)));
    return text;
}

}  // namespace stub

// The processor, as the library's inner loops see it: the module's own
// answers, unless KOLVANE_BASELINE is set in the environment, which makes
// every class run its baseline build, or a test has chosen the loops. So
// every build and rounding of every loop is tested, and can be timed, on a
// processor that has AVX2 and FMA.
namespace {
// Empty means that no test has chosen, and the processor and the environment decide.
std::optional<stub::InnerLoops> chosen_loops;
}

void stub::choose_inner_loops(const InnerLoops &loops) {
    chosen_loops = loops;
}

void stub::default_inner_loops() {
    chosen_loops.reset();
}

bool kv::wide_vectors() {
    // A choice overrides KOLVANE_BASELINE, but it cannot turn on wide loops where the processor
    // lacks AVX2 or FMA, as their instructions would fault there.
    if (chosen_loops) return chosen_loops->wide && kv::processor_has_avx2_fma();
    // Read once, at the first call that gets here; the variable counts as set whatever its value,
    // even an empty one.
    static const bool baseline = std::getenv("KOLVANE_BASELINE") != nullptr;
    return !baseline && kv::processor_has_avx2_fma();
}

bool kv::split_rounding() {
    // KOLVANE_BASELINE has no say here: without a test's choice, the answer depends on the
    // processor alone.
    return chosen_loops ? chosen_loops->split : kv::processor_converts_on_one_pipe();
}
