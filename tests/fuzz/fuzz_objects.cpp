// Fuzz target: one object of any class of the library, driven through its
// real constructor, DSP method, perform routine, messages and free routine
// by the stand-in host, as a patch would drive it. From the fuzz input it
// takes the class, the creation arguments (floats; for kv_harmgen~ atom lists
// with symbols and more than ten atoms), then a run of steps: blocks of 0 to
// 8192 samples of noise, sines, constants and hand-picked values (NaN, ±inf,
// subnormals, ±0, the largest floats), floats stored into the inlets between
// blocks, every message the class registers with any atoms, and DSP restarts
// with new block lengths, vector layouts and sample rates.
//
// Beyond what the sanitizers see, every block is checked:
// - a twin object, made and driven like the first, gives the same bits: a
//   memoryless class run one sample at a time (so each output is its
//   per-sample function of the input and the parameters, whatever the block
//   and layout); kv_decimate~, whose phase starts afresh in every block,
//   after a block of NaNs of its own (until a "continuous" message, then as
//   a stateful class); a stateful class in other vectors;
// - no perform routine and no message writes a parameter or the main
//   inlet's scalar: only the host stores floats there;
// - outputs are finite where the class promises it (rules in `rules()`);
// - kv_sieve~ gives at every sample its input or its previous output
//   (until an "antialias" message, whose mode filters it);
// - everything the host allocated is freed with the object.
//
// One input in eight runs instead on multichannel signals, against a mono
// twin per channel (MultichannelSession below); with KV_FUZZ_MULTICHANNEL=1
// in the environment every input does, so that a run spends all its time
// there.
//
// Built once per float size: kolvane_fuzz drives the pd build's classes,
// kolvane_fuzz64 the pd64 build's, where the hand-picked values take in the
// double's own edges too. The finiteness rules hold in both: their bounds
// come from float arithmetic, which doubles only widen, and stop short of
// the double's own range (`range_edge`).
//
// Any finding aborts, so libFuzzer keeps the input that found it.

#include <fuzzer/FuzzedDataProvider.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/perform/stub_host.hpp"

namespace {

using Signal = std::vector<t_sample>;

constexpr t_sample inf = std::numeric_limits<t_sample>::infinity();
constexpr t_sample nan = std::numeric_limits<t_sample>::quiet_NaN();
constexpr int longest_block = 8192;
// Samples per fuzz input, so that one input runs in a few milliseconds.
constexpr std::size_t sample_budget = 1 << 16;
constexpr std::size_t step_budget = 256;

// The stand-in host reports misuse through gtest's ADD_FAILURE; here that is
// a finding like any other.
class AbortOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult &result) override {
        if (!result.failed()) return;
        std::fprintf(stderr, "stand-in host: %s:%d: %s\n",
                     result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.summary());
        std::abort();
    }
};

// KV_FUZZ_TRACE=1 prints every step, to read what an input does.
const bool tracing = std::getenv("KV_FUZZ_TRACE") != nullptr;
const bool only_multichannel = [] {
    const char *value = std::getenv("KV_FUZZ_MULTICHANNEL");
    return value && std::string(value) == "1";
}();

void trace(const std::string &what) {
    if (tracing) std::fprintf(stderr, "  %s\n", what.c_str());
}

std::string text(t_sample v) {
    return stub::describe(v);
}

[[noreturn]] void finding(const std::string &what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

using stub::bits;

enum class Memory {
    none,       // each output sample is a function of its input sample and the parameters
    per_block,  // nothing survives a block (kv_decimate~)
    state,      // signal state carries over from block to block
};

// What a class promises about its outputs.
struct Rule {
    const char *name;
    Memory memory;
    // The output is finite at every sample whatever the input and the
    // parameters: the class clears its state where a result goes non-finite.
    bool always_finite = false;
    // Otherwise: finite where the parameters and the last `settle` + 1 input
    // samples are finite and within ±`moderate`; -1 when every input sample
    // since the object was created or cleared must be.
    int settle = 0;
    t_sample moderate = inf;
    bool checked = true;  // false: no finiteness rule
    // Every output sample is its input sample or the output sample before it.
    bool passes_or_holds = false;
};

// What a class computes in double never leaves the double's range on float
// samples; in pd64, where the samples are doubles already, it may overflow
// next to the largest double (kv_saturate~ at a threshold of -1.7e308 and a
// sample of 1.7e308, say). There no finiteness bound reaches past a quarter
// of the largest double.
constexpr t_sample range_edge =
    kv::sample_bits == 64 ? std::numeric_limits<t_sample>::max() / 4 : inf;

const std::vector<Rule> &rules() {
    static const std::vector<Rule> table = {
        // x × factor overflows once the product passes the largest float.
        {.name = "kv_chop~", .memory = Memory::none, .moderate = 1e18f},
        {.name = "kv_decimate~", .memory = Memory::per_block},
        {.name = "kv_diode~", .memory = Memory::none},
        // The mirror image 2 bound − s reaches three times the larger magnitude.
        {.name = "kv_foldback~", .memory = Memory::none, .moderate = 1e38f},
        // The cubic of (1 + drive) s + bias overflows from about 7e12.
        {.name = "kv_foldover~", .memory = Memory::none, .moderate = 1e4f},
        // The level is a mean of input magnitudes; a non-finite one stays
        // until two polarity changes later, and for ever under a divisor below
        // 1, so every input since the start or the last clear must be finite.
        // ±1e30 keeps the sum of a whole run finite.
        {.name = "kv_freqdiv~", .memory = Memory::state, .settle = -1, .moderate = 1e30f},
        // The taps and the delay reach 198 samples back; 100 taps of
        // magnitude below 1 sum to less than 6 times the input.
        {.name = "kv_freqshift~", .memory = Memory::state, .settle = 200, .moderate = 1e30f},
        {.name = "kv_harmgen~", .memory = Memory::state, .always_finite = true},
        {.name = "kv_rectify~", .memory = Memory::none},
        {.name = "kv_round~", .memory = Memory::none},
        {.name = "kv_saturate~", .memory = Memory::none},
        // Holds whatever sample went through last, NaN included.
        {.name = "kv_sieve~", .memory = Memory::state, .checked = false, .passes_or_holds = true},
        {.name = "kv_split~", .memory = Memory::none},
        {.name = "kv_ustep~", .memory = Memory::none},
        {.name = "kv_vowel~", .memory = Memory::state, .always_finite = true},
    };
    return table;
}

// Values that sit on the edges of the classes' arithmetic.
const float float_specials[] = {
    0.0f,       -0.0f,      1.0f,          -1.0f,         0.5f,     -0.5f,   0.1f,
    -0.1f,      0.7f,       2.0f,          3.0f,          1.5f,     1e-3f,   1e-20f,
    1.17549435e-38f, -1.17549435e-38f, 1e-45f, -1e-45f,   1e-40f,   -3e-39f, 3.4028235e38f,
    -3.4028235e38f, 1e10f,  -1e10f,        1e30f,         1e38f,    inf,     -inf,
    nan,        -nan,       16777216.0f,   2147483648.0f, 4.0f,     64.0f,   100.0f,
    441.0f,     10000.0f,   12000.0f,      44100.0f,      31.0f,    32.0f,   0.999f,
};

const std::vector<t_sample> specials = [] {
    std::vector<t_sample> values(std::begin(float_specials), std::end(float_specials));
    // In pd64 also the doubles nearest the decimals above (there a typed 0.1
    // is the double 0.1, not the float), and the edges of the double's own
    // range: its subnormals, the largest doubles, magnitudes past every
    // float, integers past the 53 bits a double holds exactly and past int64.
    if constexpr (kv::sample_bits == 64) {
        const double wide[] = {
            0.1,     -0.1,    0.7,      0.999,    1e-3,     1e-20,   1e-40,    -3e-39,
            1e10,    1e30,    1e38,     2.2250738585072014e-308,  -2.2250738585072014e-308,
            5e-324,  -5e-324, 1e-310,   -1e-310,  1.7976931348623157e308,
            -1.7976931348623157e308,    1e300,    -1e300,   1e200,   3.5e38,   -3.5e38,
            9007199254740992.0,         9007199254740993.0, 9223372036854775808.0,
            4294967296.0, 1e19, 1e-300,
        };
        values.insert(values.end(), std::begin(wide), std::end(wide));
    }
    return values;
}();

// The tenth as the build's samples hold it: 0.1f in pd, the double 0.1 in pd64.
constexpr t_sample tenth = static_cast<t_sample>(0.1);

t_sample any_float(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: return specials[in.ConsumeIntegralInRange<std::size_t>(0, specials.size() - 1)];
        // Any bit pattern of the build's sample.
        case 1: return std::bit_cast<t_sample>(in.ConsumeIntegral<kv::sample_word>());
        case 2: return static_cast<t_sample>(in.ConsumeIntegralInRange(-40, 40)) * tenth;
        case 3: return static_cast<t_sample>(in.ConsumeIntegral<std::int16_t>()) / 8192;
        default: return static_cast<t_sample>(in.ConsumeIntegralInRange(-12, 12));
    }
}

// A block of `n` samples, built from a few segments so that a few bytes
// describe a long block.
Signal any_signal(FuzzedDataProvider &in, int n) {
    Signal signal;
    signal.reserve(static_cast<std::size_t>(n));
    while (static_cast<int>(signal.size()) < n) {
        const int left = n - static_cast<int>(signal.size());
        const int length = in.ConsumeIntegralInRange(1, left);
        const int kind = in.ConsumeIntegralInRange(0, 4);
        const t_sample a = any_float(in);
        std::uint32_t state = in.ConsumeIntegral<std::uint32_t>();
        const double cycles = in.ConsumeIntegralInRange(0, 4096) / 8192.0;
        for (int i = 0; i < length; i++) {
            t_sample v = a;
            state = state * 1664525u + 1013904223u;
            const t_sample uniform =
                static_cast<t_sample>(static_cast<std::int32_t>(state)) * static_cast<t_sample>(0x1p-31);
            switch (kind) {
                case 0: break;                   // constant
                case 1: v = a * uniform; break;  // noise of amplitude a
                case 2: v = static_cast<t_sample>(a * std::sin(2 * M_PI * cycles * i)); break;
                case 3: v = any_float(in); break;  // sample by sample
                default:  // noise with a hand-picked value now and then
                    v = (state >> 28) == 0 ? specials[(state >> 8) % specials.size()] : uniform;
            }
            signal.push_back(v);
        }
    }
    return signal;
}

// An object with its own vectors, laid out as the host might lay them out:
// inputs may share one vector, and each output has a vector of its own or
// writes over an input's.
class Runner {
public:
    std::unique_ptr<stub::Object> object;
    int ins = 0, outs = 0, n = 0;
    std::vector<int> input_vector, output_vector;  // indices into vectors_

    void dsp(int length, const std::vector<int> &inputs_on, const std::vector<int> &outputs_on,
             t_float sr) {
        n = length;
        vectors_.clear();
        input_vector.clear();
        output_vector.clear();
        const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 1;
        for (int k = 0; k < ins; k++) {
            const int on = k < static_cast<int>(inputs_on.size()) ? inputs_on[k] : -1;
            if (on >= 0 && on < k) {
                input_vector.push_back(input_vector[on]);
            } else {
                input_vector.push_back(static_cast<int>(vectors_.size()));
                vectors_.emplace_back(size);
            }
        }
        std::vector<bool> taken(vectors_.size(), false);
        for (int k = 0; k < outs; k++) {
            const int on = k < static_cast<int>(outputs_on.size()) ? outputs_on[k] : -1;
            if (on >= 0 && on < ins && !taken[input_vector[on]]) {
                output_vector.push_back(input_vector[on]);
                taken[input_vector[on]] = true;
            } else {
                output_vector.push_back(static_cast<int>(vectors_.size()));
                vectors_.emplace_back(size);
                taken.push_back(true);
            }
        }
        std::vector<t_sample *> pointers;
        for (int v : input_vector) pointers.push_back(vectors_[v].data());
        for (int v : output_vector) pointers.push_back(vectors_[v].data());
        object->dsp(pointers, n, sr);
    }

    // Inputs as the perform routine sees them: an input that shares a vector
    // with an earlier one reads that one's signal.
    std::vector<Signal> seen(std::vector<Signal> inputs) const {
        for (int k = 0; k < ins; k++)
            for (int j = 0; j < k; j++)
                if (input_vector[k] == input_vector[j]) inputs[k] = inputs[j];
        return inputs;
    }

    // One perform call over one block of the current length.
    std::vector<Signal> perform(const std::vector<Signal> &inputs) {
        if (n == 0) {
            constexpr t_sample canary = 12345.0f;
            for (auto &v : vectors_) v[0] = canary;
            object->perform();
            for (auto &v : vectors_)
                if (bits(v[0]) != bits(canary)) finding("a block of length 0 wrote a sample");
            return std::vector<Signal>(outs);
        }
        for (int k = 0; k < ins; k++)
            std::copy(inputs[k].begin(), inputs[k].end(), vectors_[input_vector[k]].begin());
        object->perform();
        std::vector<Signal> outputs;
        for (int v : output_vector) outputs.push_back(vectors_[v]);
        return outputs;
    }

private:
    std::vector<Signal> vectors_;
};

struct Creation {
    std::string name;
    std::vector<t_float> floats;
    stub::Atoms atoms;
    bool gimme = false;
};

std::unique_ptr<stub::Object> create(const Creation &c) {
    if (c.gimme) return std::make_unique<stub::Object>(c.name, c.atoms);
    return std::make_unique<stub::Object>(c.name, c.floats);
}

Creation any_creation(FuzzedDataProvider &in, const stub::ClassInfo &info) {
    Creation c;
    c.name = info.name;
    if (info.name == "kv_chop~" && in.ConsumeBool()) c.name = "kv.chop~";
    c.gimme = info.arg_types == std::vector<t_atomtype>{A_GIMME};
    if (c.gimme) {
        const int count = in.ConsumeIntegralInRange(0, 24);
        for (int k = 0; k < count; k++)
            c.atoms.list.push_back(in.ConsumeIntegralInRange(0, 5) == 0
                                       ? stub::symbol_atom(in.ConsumeBool() ? "loud" : "-")
                                       : stub::float_atom(any_float(in)));
    } else {
        for (std::size_t k = 0; k < info.arg_types.size(); k++)
            if (in.ConsumeBool()) c.floats.push_back(any_float(in));
            else break;
    }
    return c;
}

std::vector<t_atom> any_atoms(FuzzedDataProvider &in) {
    std::vector<t_atom> atoms;
    const int count = in.ConsumeIntegralInRange(0, 3);
    for (int k = 0; k < count; k++)
        atoms.push_back(in.ConsumeBool() ? stub::float_atom(any_float(in))
                                         : stub::symbol_atom("foo"));
    return atoms;
}

std::string where(const Rule &rule, std::size_t block, int outlet, std::size_t index) {
    return std::string(rule.name) + ", block " + std::to_string(block) + ", outlet " +
           std::to_string(outlet) + ", sample " + std::to_string(index);
}

// The checks of one run: the object, its twin and what the input has been.
class Session {
public:
    Session(const Rule &rule, const Creation &creation, FuzzedDataProvider &in)
        : rule_(rule), in_(in) {
        main_.object = create(creation);
        stub::fail_getbytes_after(-1);
        if (!main_.object->created()) return;
        twin_.object = create(creation);
        if (!twin_.object->created()) finding(std::string(rule.name) + ": a twin was not created");
        main_.ins = twin_.ins = main_.object->signal_inlets();
        main_.outs = twin_.outs = main_.object->signal_outlets();
        // Inlet 0 is the main signal inlet's scalar, then come the created
        // inlets, signal inlets among them.
        float_inlets_ = {0};
        const auto &inlets = main_.object->inlets();
        for (std::size_t k = 0; k < inlets.size(); k++)
            if (!inlets[k].is_signal) float_inlets_.push_back(static_cast<int>(k) + 1);
        previous_.assign(main_.outs, 0.0f);
        restart(64, {}, {}, 44100);
    }

    bool alive() const { return main_.object && main_.object->created(); }

    void step() {
        switch (in_.ConsumeIntegralInRange(0, 7)) {
            case 0: {
                const int inlet = float_inlets_[in_.ConsumeIntegralInRange<std::size_t>(
                    0, float_inlets_.size() - 1)];
                const t_sample value = any_float(in_);
                trace("inlet " + std::to_string(inlet) + " <- " + text(value));
                main_.object->send(inlet, value);
                twin_.object->send(inlet, value);
                break;
            }
            case 1: message(); break;
            case 2: {
                static const t_float rates[] = {44100, 48000, 96000, 22050, 88200, 8000,
                                                1,     1e-3f, 1e-30f, 1e30f, 3e38f, 32};
                const int n = in_.ConsumeBool() ? in_.ConsumeIntegralInRange(0, longest_block)
                                                : in_.ConsumeIntegralInRange(0, 70);
                std::vector<int> inputs_on, outputs_on;
                for (int k = 0; k < main_.ins; k++)
                    inputs_on.push_back(in_.ConsumeIntegralInRange(-1, k - 1));
                for (int k = 0; k < main_.outs; k++)
                    outputs_on.push_back(in_.ConsumeIntegralInRange(-1, main_.ins - 1));
                restart(n, inputs_on, outputs_on, in_.PickValueInArray(rates));
                break;
            }
            default: block(); break;
        }
    }

    std::size_t samples() const { return samples_; }

private:
    void message() {
        std::vector<std::string> selectors;
        for (const auto &m : main_.object->info().methods)
            if (m.selector != "dsp") selectors.push_back(m.selector);
        if (selectors.empty()) return;
        const std::string selector = selectors[in_.ConsumeIntegralInRange<std::size_t>(
            0, selectors.size() - 1)];
        const std::vector<t_atom> atoms = any_atoms(in_);
        trace("message " + selector + " with " + std::to_string(atoms.size()) + " atoms");
        const auto before = stored();
        main_.object->message(selector, atoms);
        if (stored() != before)
            finding(std::string(rule_.name) + ": " + selector + " changed a parameter");
        twin_.object->message(selector, atoms);
        // The antialias mode filters the output: from the first "antialias"
        // on, a sample may be neither the input nor the one before.
        if (selector == "antialias") filtered_ = true;
        // kv_decimate~'s continuous mode carries its phase over: from the
        // first switch on, its twin is a stateful class's, run alike.
        if (selector == "continuous") memory_ = Memory::state;
        // kv_freqshift~'s clean mode is recursive: a huge input dies away
        // only slowly, so from the first switch on the promise is the one
        // of a class with a long memory (every input since "clear").
        if (selector == "clean") settle_ = -1;
        if (selector == "clear") {
            clean_since_clear_ = true;
            previous_.assign(main_.outs, 0.0f);
        }
    }

    void restart(int n, const std::vector<int> &inputs_on, const std::vector<int> &outputs_on,
                 t_float sr) {
        trace("dsp: block length " + std::to_string(n) + ", sample rate " + text(sr));
        main_.dsp(n, inputs_on, outputs_on, sr);
        // The twin of a memoryless class runs one sample at a time; any other
        // twin runs the main object's block length in separate vectors, or
        // with its first output on its first input where the main object's
        // first output has a vector of its own.
        const bool one_at_a_time = rule_.memory == Memory::none;
        const bool main_separate =
            std::find(main_.input_vector.begin(), main_.input_vector.end(),
                      main_.output_vector[0]) == main_.input_vector.end();
        std::vector<int> twin_outputs_on;
        if (!one_at_a_time && main_separate) twin_outputs_on = {0};
        twin_.dsp(one_at_a_time ? 1 : n, {}, twin_outputs_on, sr);
    }

    // The bits of every float the host stores, inlet 0 (the main inlet's
    // scalar) first.
    std::vector<std::uint32_t> stored() const {
        std::vector<std::uint32_t> values;
        for (int inlet : float_inlets_) values.push_back(bits(main_.object->stored(inlet)));
        return values;
    }

    bool within(t_float v) const {
        return std::isfinite(v) && std::fabs(v) <= std::min(rule_.moderate, range_edge);
    }

    bool parameters_moderate() const {
        for (std::size_t k = 1; k < float_inlets_.size(); k++) {
            const t_float v = main_.object->stored(float_inlets_[k]);
            if (!within(v)) return false;
        }
        return true;
    }

    void block() {
        const int n = main_.n;
        if (samples_ + static_cast<std::size_t>(n) > sample_budget) {
            samples_ = sample_budget;
            return;
        }
        samples_ += static_cast<std::size_t>(std::max(n, 1));
        blocks_++;
        std::vector<Signal> inputs;
        for (int k = 0; k < main_.ins; k++) inputs.push_back(any_signal(in_, n));
        inputs = main_.seen(inputs);
        if (tracing)
            for (int k = 0; k < main_.ins; k++)
                for (int i = 0; i < std::min(n, 16); i++)
                    trace("block " + std::to_string(blocks_) + " input " + std::to_string(k) +
                          " sample " + std::to_string(i) + ": " + text(inputs[k][i]));
        const bool moderate = parameters_moderate();
        const auto before = stored();
        const auto outputs = main_.perform(inputs);
        if (stored() != before)
            finding(std::string(rule_.name) + ", block " + std::to_string(blocks_) +
                    ": the perform routine wrote a parameter");
        if (n == 0) {
            twin_block(inputs);  // the twin's block of 0 must write nothing either
            return;
        }
        const auto expected = twin_block(inputs);
        for (int k = 0; k < main_.outs; k++)
            for (int i = 0; i < n; i++)
                if (bits(outputs[k][i]) != bits(expected[k][i]))
                    finding(where(rule_, blocks_, k, i) + ": " + text(outputs[k][i]) +
                            " where its twin gives " + text(expected[k][i]));
        for (int i = 0; i < n; i++) {
            bool sample_moderate = true;
            for (int k = 0; k < main_.ins; k++)
                sample_moderate = sample_moderate && within(inputs[k][i]);
            finite_run_ = sample_moderate ? finite_run_ + 1 : 0;
            clean_since_clear_ = clean_since_clear_ && sample_moderate;
            const bool promised =
                rule_.always_finite ||
                (rule_.checked && moderate &&
                 (settle_ < 0 ? clean_since_clear_ : finite_run_ > settle_));
            for (int k = 0; k < main_.outs; k++) {
                const t_sample y = outputs[k][i];
                if (promised && !std::isfinite(y))
                    finding(where(rule_, blocks_, k, i) + ": " + text(y) + " from input " +
                            text(inputs[0][i]));
                if (rule_.passes_or_holds && !filtered_ && bits(y) != bits(inputs[0][i]) &&
                    bits(y) != bits(previous_[k]))
                    finding(where(rule_, blocks_, k, i) +
                            ": neither the input nor the output before");
                previous_[k] = y;
            }
        }
    }

    std::vector<Signal> twin_block(const std::vector<Signal> &inputs) {
        const int n = main_.n;
        switch (memory_) {
            case Memory::none: {
                std::vector<Signal> outputs(main_.outs);
                for (int i = 0; i < n; i++) {
                    std::vector<Signal> one;
                    for (const auto &input : inputs) one.push_back({input[i]});
                    const auto out = twin_.perform(one);
                    for (int k = 0; k < main_.outs; k++) outputs[k].push_back(out[k][0]);
                }
                return outputs;
            }
            case Memory::per_block:
                if (n > 0) twin_.perform(std::vector<Signal>(main_.ins, Signal(n, nan)));
                return twin_.perform(inputs);
            case Memory::state:
            default: return twin_.perform(inputs);
        }
    }

    const Rule &rule_;
    Memory memory_ = rule_.memory;
    int settle_ = rule_.settle;
    FuzzedDataProvider &in_;
    Runner main_, twin_;
    std::vector<int> float_inlets_;
    std::size_t samples_ = 0, blocks_ = 0;
    long finite_run_ = 0;
    bool clean_since_clear_ = true;
    bool filtered_ = false;  // an "antialias" message has come
    std::vector<t_sample> previous_;
};

// A run on multichannel signals (a host of Pd 0.54 and later): the object
// against one mono twin per output channel, made when that channel comes
// in, each fed its channel of every inlet (channel c modulo the inlet's
// count), through DSP builds of new block lengths, channel counts and
// layouts, some of which the host has no memory for: the object must then
// say so once and give silence on every channel, and pick up again at the
// next build.
class MultichannelSession {
public:
    MultichannelSession(const Creation &creation, FuzzedDataProvider &in)
        : creation_(creation), in_(in) {
        main_ = create(creation);
        stub::fail_getbytes_after(-1);
        if (!main_->created()) return;
        ins_ = main_->signal_inlets();
        outs_ = main_->signal_outlets();
        for (std::size_t k = 0; k < main_->inlets().size(); k++)
            if (!main_->inlets()[k].is_signal) float_inlets_.push_back(static_cast<int>(k) + 1);
        counts_.assign(ins_, 1);
        rebuild(64, false);
    }

    bool alive() const { return main_->created(); }
    std::size_t samples() const { return samples_; }

    void step() {
        switch (in_.ConsumeIntegralInRange(0, 6)) {
            case 0: {
                if (float_inlets_.empty()) break;
                const int inlet = float_inlets_[in_.ConsumeIntegralInRange<std::size_t>(
                    0, float_inlets_.size() - 1)];
                const t_sample value = any_float(in_);
                trace("inlet " + std::to_string(inlet) + " <- " + text(value));
                main_->send(inlet, value);
                for (auto &twin : twins_) twin.object->send(inlet, value);
                break;
            }
            case 1:
                if (main_->info().method("clear")) {
                    trace("clear");
                    main_->message("clear");
                    for (auto &twin : twins_) twin.object->message("clear");
                }
                break;
            case 2: {
                const int n = in_.ConsumeIntegralInRange(0, 70);
                for (int k = 0; k < ins_; k++) counts_[k] = in_.ConsumeIntegralInRange(1, 4);
                rebuild(n, in_.ConsumeIntegralInRange(0, 5) == 0);
                break;
            }
            default: block(); break;
        }
    }

private:
    struct Twin {
        std::unique_ptr<stub::Object> object;
        std::vector<Signal> vectors;  // inputs, then outputs
    };

    int widest() const { return *std::max_element(counts_.begin(), counts_.end()); }

    void rebuild(int n, bool no_memory) {
        n_ = n;
        std::string counts;
        for (int count : counts_) counts += " " + std::to_string(count);
        trace("multichannel dsp: block length " + std::to_string(n) + ", channels" + counts +
              (no_memory ? ", no memory" : ""));
        const std::size_t length = static_cast<std::size_t>(n);
        inputs_.clear();
        std::vector<t_sample *> pointers;
        std::vector<std::size_t> capacities;
        for (int k = 0; k < ins_; k++) {
            const std::size_t room =
                std::bit_ceil(std::max<std::size_t>(static_cast<std::size_t>(counts_[k]) * length, 1));
            inputs_.emplace_back(room, 0.0f);
            pointers.push_back(inputs_.back().data());
            capacities.push_back(room);
        }
        std::vector<int> on_input;
        for (int k = 0; k < outs_; k++) on_input.push_back(in_.ConsumeIntegralInRange(-1, ins_ - 1));
        stub::take_errors();
        if (no_memory) stub::fail_getbytes_after(0);
        main_->dsp_channels(pointers, counts_, capacities, n, on_input);
        stub::fail_getbytes_after(-1);
        const auto errors = stub::take_errors();
        silent_ = !errors.empty();
        if (errors.size() > 1) finding(creation_.name + ": more than one error for one DSP build");
        if (silent_ && (!no_memory || widest() == 1))
            finding(creation_.name + ": an error where memory was to be had: " + errors[0]);
        for (int k = 0; k < outs_; k++)
            if (main_->output_channels(k) != widest())
                finding(creation_.name + ": outlet " + std::to_string(k) + " has " +
                        std::to_string(main_->output_channels(k)) + " channels, not " +
                        std::to_string(widest()));
        // Without memory the object keeps the channels it had; otherwise the
        // channels beyond the new count are gone, and new ones start fresh.
        if (!silent_) {
            twins_.resize(static_cast<std::size_t>(widest()));
            for (auto &twin : twins_) {
                if (twin.object) continue;
                twin.object = create(creation_);
                for (int inlet : float_inlets_) twin.object->send(inlet, main_->stored(inlet));
                twin.object->send(0, main_->stored(0));
            }
        }
        for (auto &twin : twins_) {
            twin.vectors.assign(static_cast<std::size_t>(ins_ + outs_), Signal(std::max(length, std::size_t{1})));
            std::vector<t_sample *> mono;
            for (auto &v : twin.vectors) mono.push_back(v.data());
            twin.object->dsp(mono, n);
        }
    }

    void block() {
        const int n = n_;
        if (samples_ + static_cast<std::size_t>(n) * static_cast<std::size_t>(widest()) > sample_budget) {
            samples_ = sample_budget;
            return;
        }
        samples_ += static_cast<std::size_t>(std::max(n, 1)) * static_cast<std::size_t>(widest());
        const std::size_t length = static_cast<std::size_t>(n);
        std::vector<std::vector<Signal>> inputs(ins_);
        for (int k = 0; k < ins_; k++)
            for (int c = 0; c < counts_[k]; c++) {
                inputs[k].push_back(any_signal(in_, n));
                std::copy(inputs[k][c].begin(), inputs[k][c].end(),
                          inputs_[k].begin() + static_cast<std::ptrdiff_t>(c * length));
            }
        main_->perform();
        if (n == 0) return;
        for (int c = 0; c < widest(); c++) {
            Twin *twin = silent_ ? nullptr : &twins_[c];
            if (twin) {
                for (int k = 0; k < ins_; k++) {
                    const Signal &from = inputs[k][static_cast<std::size_t>(c % counts_[k])];
                    std::copy(from.begin(), from.end(), twin->vectors[k].begin());
                }
                twin->object->perform();
            }
            for (int k = 0; k < outs_; k++) {
                const t_sample *got = main_->output(k) + static_cast<std::size_t>(c) * length;
                for (int i = 0; i < n; i++) {
                    const t_sample want = twin ? twin->vectors[ins_ + k][i] : 0.0f;
                    if (bits(got[i]) != bits(want))
                        finding(creation_.name + ", channel " + std::to_string(c) + ", outlet " +
                                std::to_string(k) + ", sample " + std::to_string(i) + ": " +
                                text(got[i]) + " where " +
                                (twin ? "its mono twin gives " : "silence is ") + text(want));
                }
            }
        }
    }

    const Creation &creation_;
    FuzzedDataProvider &in_;
    std::unique_ptr<stub::Object> main_;
    std::vector<Twin> twins_;
    std::vector<int> float_inlets_, counts_;
    std::vector<Signal> inputs_;
    int ins_ = 0, outs_ = 0, n_ = 0;
    bool silent_ = false;
    std::size_t samples_ = 0;
};

const Rule *rule_of(const std::string &name) {
    for (const auto &rule : rules())
        if (name == rule.name) return &rule;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
    const stub::Registry &registry = stub::library();
    for (const auto &c : registry.classes)
        if (c.name != "kOlvAne" && !rule_of(c.name)) finding("no rule for " + c.name);
    if (only_multichannel && !stub::multichannel_host())
        finding("KV_FUZZ_MULTICHANNEL=1, and the stand-in host plays a Pd without multichannel signals");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto &rule = rules()[in.ConsumeIntegralInRange<std::size_t>(0, rules().size() - 1)];
    const stub::ClassInfo *info = stub::library().find(rule.name);
    if (!info) finding(std::string("not registered: ") + rule.name);
    const Creation creation = any_creation(in, *info);
    if (tracing) {
        std::string typed = creation.name;
        for (t_float v : creation.floats) typed += " " + text(v);
        for (const auto &atom : creation.atoms.list)
            typed += " " + (atom.a_type == A_FLOAT ? text(atom.a_w.w_float)
                                                   : std::string(atom.a_w.w_symbol->s_name));
        trace("create " + typed);
    }
    // Now and then the host has no memory to give the constructor.
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        stub::fail_getbytes_after(in.ConsumeIntegralInRange(0, 1));
    // One input in eight, on a host that has them, runs on multichannel
    // signals; every input where the run is asked to.
    const bool multichannel = in.ConsumeIntegralInRange(0, 7) == 0 || only_multichannel;
    if (stub::multichannel_host() && multichannel) {
        trace("multichannel");
        MultichannelSession session(creation, in);
        for (std::size_t steps = 0; session.alive() && steps < step_budget &&
                                    session.samples() < sample_budget && in.remaining_bytes() > 0;
             steps++)
            session.step();
    } else {
        Session session(rule, creation, in);
        for (std::size_t steps = 0; session.alive() && steps < step_budget &&
                                    session.samples() < sample_budget && in.remaining_bytes() > 0;
             steps++)
            session.step();
    }
    stub::fail_getbytes_after(-1);
    if (stub::bytes_outstanding() != 0)
        finding(std::string(rule.name) + ": " + std::to_string(stub::bytes_outstanding()) +
                " bytes from getbytes never freed");
    return 0;
}
