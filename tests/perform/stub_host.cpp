// The stand-in host: just enough of Pd's loadable-module interface to run the
// library's routines and to see what they asked of the host.

#include "tests/perform/stub_host.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "core/vectors.hpp"

extern "C" void kolvane_setup(void);

struct _class {
    std::size_t index;  // into Registry::classes
};

namespace stub {
namespace {

Registry registry;
std::deque<_class> handles;
std::map<std::string, std::unique_ptr<t_symbol>> symbols;
Object *constructing = nullptr;  // the object whose constructor runs now
std::map<void *, std::size_t> allocations;
std::vector<std::vector<t_int>> dsp_chain;
t_float sample_rate = 44100;
int block_size = 64;
int getbytes_successes_left = -1;
char outlet_token, inlet_token;

std::vector<t_atomtype> read_types(t_atomtype first, va_list ap) {
    std::vector<t_atomtype> types;
    for (t_atomtype t = first; t != A_NULL; t = static_cast<t_atomtype>(va_arg(ap, int)))
        types.push_back(t);
    return types;
}

ClassInfo &info_of(t_class *c) {
    return registry.classes.at(c->index);
}

}  // namespace

void register_record(t_object *record) {
    if (constructing && !constructing->record_) constructing->record_ = record;
}

void forget_record(t_object *record) {
    if (constructing && constructing->record_ == record) constructing->record_ = nullptr;
}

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

t_symbol s_signal = {"signal", nullptr, nullptr};

t_symbol *gensym(const char *s) {
    if (std::strcmp(s, "signal") == 0) return &s_signal;
    auto &slot = stub::symbols[s];
    if (!slot) {
        slot = std::make_unique<t_symbol>();
        slot->s_name = stub::symbols.find(s)->first.c_str();
    }
    return slot.get();
}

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
    stub::handles.push_back({registry.classes.size()});
    info.handle = &stub::handles.back();
    registry.classes.push_back(info);
    registry.calls.push_back("class_new " + info.name);
    return info.handle;
}

void class_addcreator(t_newmethod newmethod, t_symbol *s, t_atomtype type1, ...) {
    va_list ap;
    va_start(ap, type1);
    registry.aliases.push_back({s->s_name, newmethod, stub::read_types(type1, ap)});
    va_end(ap);
    registry.calls.push_back(std::string("class_addcreator ") + s->s_name);
}

void class_domainsignalin(t_class *c, int onset) {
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
    auto *record = static_cast<t_object *>(std::calloc(1, stub::info_of(cls).size));
    record->ob_pd = cls;
    stub::register_record(record);
    return &record->ob_pd;
}

// Frees a record as Pd does: the class's free routine first, then the record.
void pd_free(t_pd *x) {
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
    stub::register_inlet(owner, {true, nullptr});
    return reinterpret_cast<t_inlet *>(&stub::inlet_token);
}

t_inlet *floatinlet_new(t_object *owner, t_float *fp) {
    stub::register_inlet(owner, {false, fp});
    return reinterpret_cast<t_inlet *>(&stub::inlet_token);
}

t_float sys_getsr(void) {
    return stub::sample_rate;
}

int sys_getblksize(void) {
    return stub::block_size;
}

void *getbytes(size_t nbytes) {
    if (stub::getbytes_successes_left == 0) {
        stub::getbytes_successes_left = -1;
        return nullptr;
    }
    if (stub::getbytes_successes_left > 0) stub::getbytes_successes_left--;
    void *block = std::calloc(nbytes ? nbytes : 1, 1);
    stub::allocations[block] = nbytes;
    return block;
}

void freebytes(void *x, size_t nbytes) {
    auto found = stub::allocations.find(x);
    if (found == stub::allocations.end()) {
        ADD_FAILURE() << "freebytes of a block getbytes never gave";
        return;
    }
    EXPECT_EQ(found->second, nbytes) << "freebytes with another size than getbytes";
    stub::allocations.erase(found);
    std::free(x);
}

void dsp_add(t_perfroutine f, int n, ...) {
    std::vector<t_int> words{reinterpret_cast<t_int>(f)};
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; i++) words.push_back(va_arg(ap, t_int));
    va_end(ap);
    stub::dsp_chain.push_back(words);
}

}  // extern "C"

namespace stub {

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
    static const bool loaded = [] {
        kolvane_setup();
        return true;
    }();
    (void)loaded;
    return registry;
}

void set_sample_rate(t_float sr) {
    sample_rate = sr;
}

void set_block_size(int n) {
    block_size = n;
}

void fail_getbytes_after(int successes) {
    getbytes_successes_left = successes;
}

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

Creator creator_for(const std::string &name) {
    const Registry &r = library();
    for (const auto &alias : r.aliases)
        if (alias.name == name) return {alias.constructor, alias.arg_types};
    if (const ClassInfo *info = r.find(name)) return {info->constructor, info->arg_types};
    return {};
}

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
    constructing = this;
    void *made = nullptr;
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
    void *made = reinterpret_cast<NewGimme>(reinterpret_cast<t_method>(creator.constructor))(
        gensym(class_name.c_str()), static_cast<int>(atoms.size()), atoms.data());
    constructing = nullptr;
    finish(static_cast<t_object *>(made));
}

void Object::finish(t_object *made) {
    if (!made) {  // the constructor refused: it must have freed its record (pd_free)
        if (record_) ADD_FAILURE() << "a failed constructor must free its record";
        record_ = nullptr;
        return;
    }
    EXPECT_EQ(made, record_) << "the constructor must return the record pd_new gave";
    record_ = made;
    info_ = class_of(made);
    if (!info_) ADD_FAILURE() << "the record has no registered class";
}

Object::~Object() {
    if (!record_) return;
    if (info_ && info_->free_routine)
        reinterpret_cast<void (*)(void *)>(info_->free_routine)(record_);
    std::free(record_);
}

int Object::signal_inlets() const {
    int count = 1;  // the main signal inlet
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
    if (m->arg_types == std::vector<t_atomtype>{A_GIMME}) {
        reinterpret_cast<void (*)(void *, t_symbol *, int, t_atom *)>(m->function)(
            record_, gensym(selector.c_str()), static_cast<int>(atoms.size()), atoms.data());
        return;
    }
    // Float arguments, as the host passes them: missing ones are 0.
    std::vector<t_float> floats;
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

const std::vector<t_int> &Object::dsp(std::vector<t_sample *> vectors, int n, t_float sr) {
    const Method *m = info_ ? info_->method("dsp") : nullptr;
    words_.clear();
    if (!m) {
        ADD_FAILURE() << "no dsp method";
        return words_;
    }
    descriptors_.assign(vectors.size(), t_signal{});
    std::vector<t_signal *> pointers;
    for (std::size_t i = 0; i < vectors.size(); i++) {
        descriptors_[i].s_n = n;
        descriptors_[i].s_vec = vectors[i];
        descriptors_[i].s_sr = sr;
        descriptors_[i].s_vecsize = n;
        pointers.push_back(&descriptors_[i]);
    }
    dsp_chain.clear();
    reinterpret_cast<void (*)(void *, t_signal **)>(m->function)(record_, pointers.data());
    if (dsp_chain.size() != 1) {
        ADD_FAILURE() << "the dsp method must call dsp_add exactly once, not " << dsp_chain.size();
        return words_;
    }
    words_ = dsp_chain.front();
    return words_;
}

void Object::perform() {
    if (words_.empty()) {
        ADD_FAILURE() << "perform before dsp";
        return;
    }
    auto routine = reinterpret_cast<t_perfroutine>(words_[0]);
    t_int *next = routine(words_.data());
    EXPECT_EQ(next, words_.data() + words_.size()) << "a perform routine returns past its words";
}

std::vector<std::vector<t_sample>> run(Object &object,
                                       const std::vector<std::vector<t_sample>> &inputs, int n,
                                       const Layout &layout, t_float sr) {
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
        out_pointers.push_back(shared >= 0 && shared < ins ? in_vectors[shared].data()
                                                           : out_vectors[k].data());
    }
    vectors.insert(vectors.end(), out_pointers.begin(), out_pointers.end());
    object.dsp(vectors, n, sr);
    if (n <= 0) {
        for (int block = 0; block < 3; block++) object.perform();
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
        object.perform();
        for (int k = 0; k < outs; k++)
            results[k].insert(results[k].end(), out_pointers[k], out_pointers[k] + n);
    }
    return results;
}

std::vector<t_sample> run1(Object &object, const std::vector<t_sample> &input, int n,
                           const Layout &layout) {
    auto outputs = run(object, {input}, n, layout);
    return outputs.empty() ? std::vector<t_sample>{} : outputs[0];
}

Layout Layout::separate() {
    return {{}, "separate"};
}

Layout Layout::in_place() {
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

std::uint32_t bits(t_float value) {
    return std::bit_cast<std::uint32_t>(value);
}

std::string describe(t_float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(value), bits(value));
    return text;
}

}  // namespace stub

// The processor, as the library's inner loops see it: the module's own
// answers, unless KOLVANE_BASELINE is set in the environment, which makes
// every class run its baseline build, or a test has chosen the loops. So
// every build and rounding of every loop is tested, and can be timed, on a
// processor that has AVX2 and FMA.
namespace {
std::optional<stub::InnerLoops> chosen_loops;
}

void stub::choose_inner_loops(const InnerLoops &loops) {
    chosen_loops = loops;
}

void stub::default_inner_loops() {
    chosen_loops.reset();
}

bool kv::wide_vectors() {
    if (chosen_loops) return chosen_loops->wide && kv::processor_has_avx2_fma();
    static const bool baseline = std::getenv("KOLVANE_BASELINE") != nullptr;
    return !baseline && kv::processor_has_avx2_fma();
}

bool kv::split_rounding() {
    return chosen_loops ? chosen_loops->split : kv::processor_converts_on_one_pipe();
}
