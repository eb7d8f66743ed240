// Perform-level benchmark: every perform routine over blocks of 64 and 1024
// samples, with separate and shared input/output vectors, on noise, a sine and
// (for the threshold classes) a signal that crosses the threshold often, and
// for the classes whose state decays, the silent tail long after a loud
// burst. Beside them the floor: a plain copy of the same block. Reported as
// nanoseconds per sample. The benchmark itself runs as a host that does not
// flush subnormal values; every block goes through the library's entry, which
// sets that mode around the perform routine. The mode/ rows show the entry's
// cost: the cheapest routine called past it, through it, and through it in a
// host that flushes already.
//
// Then every class on multichannel signals of 1, 2, 8 and 64 channels, as
// a host of Pd 0.54 and later runs them (blocks of 64, separate vectors),
// 64 channels in all: 64 mono objects, 32 objects of two channels, ..., one
// object of 64, in nanoseconds per channel and sample. An object of N
// channels should cost no more than N mono objects.
//
//   build/bench/kolvane_perform_bench [--benchmark_filter=chop]
//   build/bench/kolvane_perform_bench --benchmark_filter=channels/

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/fpmode.hpp"
#include "core/vectors.hpp"
#include "tests/perform/stub_host.hpp"

namespace {

using stub::Object;

enum class Source { noise, sine, crossing, tail };

const char *source_name(Source source) {
    switch (source) {
        case Source::noise: return "noise";
        case Source::sine: return "sine";
        case Source::crossing: return "crossing";
        case Source::tail: return "tail";
    }
    return "?";
}

// A reproducible signal of `count` samples: white noise in [-1, 1), a 440 Hz
// sine at 44.1 kHz, noise of width 0.2 around 0.5 that crosses a threshold
// of 0.5 about every other sample, or silence (a tail: see `tail_samples`).
std::vector<t_sample> make_signal(Source source, std::size_t count) {
    std::vector<t_sample> signal(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; i++) {
        state = state * 1664525u + 1013904223u;
        const double uniform = static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
        switch (source) {
            case Source::noise: signal[i] = static_cast<t_sample>(uniform); break;
            case Source::sine:
                signal[i] = static_cast<t_sample>(std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
                break;
            case Source::crossing: signal[i] = static_cast<t_sample>(0.5 + 0.1 * uniform); break;
            case Source::tail: signal[i] = 0; break;
        }
    }
    return signal;
}

struct Setting {
    int inlet;
    t_float value;
};

// One benchmarked configuration: the object as a user would create it, the
// floats sent to its inlets, and the signal it is fed (every signal inlet gets
// its own copy of the source, the second one shifted).
struct BenchCase {
    std::string label;
    std::string name;
    std::vector<t_float> args;
    std::vector<Setting> settings;
    Source source;
    const char *mode = nullptr;  // a mode switched on ("<mode> 1") after creation
};

const std::vector<BenchCase> &bench_cases() {
    static const std::vector<BenchCase> cases = {
        {"chop", "kv_chop~", {0.5f}, {}, Source::noise},
        {"chop", "kv_chop~", {0.5f}, {}, Source::sine},
        {"diode/0.5", "kv_diode~", {0.5f}, {}, Source::noise},
        {"diode/2.5", "kv_diode~", {2.5f}, {}, Source::noise},
        {"foldback", "kv_foldback~", {}, {}, Source::noise},
        {"foldover/1/0.1", "kv_foldover~", {1.0f, 0.1f}, {}, Source::noise},
        {"saturate/1", "kv_saturate~", {}, {}, Source::noise},
        {"saturate/0.5", "kv_saturate~", {0.5f}, {}, Source::noise},
        {"rectify", "kv_rectify~", {}, {}, Source::noise},
        {"round/4", "kv_round~", {4.0f}, {}, Source::noise},
        {"split", "kv_split~", {0.5f}, {}, Source::crossing},
        {"ustep", "kv_ustep~", {}, {}, Source::crossing},
        {"ustep/mode1", "kv_ustep~", {1.0f}, {}, Source::crossing},
        {"sieve", "kv_sieve~", {0.0f, 0.5f}, {}, Source::crossing},
        {"sieve", "kv_sieve~", {0.0f, 0.5f}, {}, Source::noise},
        {"decimate", "kv_decimate~", {}, {}, Source::noise},
        {"decimate/rate1", "kv_decimate~", {1.0f, 8.0f}, {}, Source::noise},
        {"freqdiv/3", "kv_freqdiv~", {3.0f}, {}, Source::sine},
        {"freqdiv/3", "kv_freqdiv~", {3.0f}, {}, Source::noise},
        {"harmgen", "kv_harmgen~", {}, {}, Source::sine},
        {"harmgen", "kv_harmgen~", {}, {}, Source::noise},
        // Only the first harmonic: silence gives y = 0, so the blocker's
        // output decays by 0.999 per sample all the way down.
        {"harmgen/amp1",
         "kv_harmgen~",
         {},
         {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}},
         Source::sine},
        {"harmgen/amp1",
         "kv_harmgen~",
         {},
         {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}},
         Source::tail},
        {"freqshift/100", "kv_freqshift~", {100.0f}, {}, Source::sine},
        {"freqshift/100", "kv_freqshift~", {100.0f}, {}, Source::noise},
        {"freqshift/100/clean", "kv_freqshift~", {100.0f}, {}, Source::noise, "clean"},
        {"freqshift/100/clean", "kv_freqshift~", {100.0f}, {}, Source::tail, "clean"},
        {"decimate/continuous", "kv_decimate~", {}, {}, Source::noise, "continuous"},
        {"vowel/0", "kv_vowel~", {}, {}, Source::noise},
        {"vowel/4", "kv_vowel~", {4.0f}, {}, Source::sine},
        {"vowel/0", "kv_vowel~", {}, {}, Source::tail},
        {"vowel/4", "kv_vowel~", {4.0f}, {}, Source::tail},
    };
    return cases;
}

// Silence after a loud burst before a tail is timed: long enough for the
// blocker's 0.999 decay and every formant row's ringing to pass below the
// smallest normal float (about 87000 and 21000 samples).
constexpr std::size_t tail_samples = 1 << 18;

// Blocks timed together: enough samples per timed stretch that reading the
// clock costs next to nothing, few enough that all buffers stay in cache.
int blocks_per_round(int n) {
    return n >= 1024 ? 4 : 64;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_per_sample(benchmark::State &state, double seconds, int samples_per_iteration) {
    const double samples = static_cast<double>(state.iterations()) * samples_per_iteration;
    state.counters["ns/sample"] = samples > 0 ? seconds * 1e9 / samples : 0.0;
}

// One round of blocks per iteration, timed alone: the inputs are refilled
// before each round, outside the timing, after one round of warm-up.
template <class Refill, class Round>
void time_rounds(benchmark::State &state, Refill &refill, Round &perform_round,
                 int samples_per_round) {
    refill();
    perform_round();
    double seconds = 0;
    for (auto _ : state) {
        refill();
        const auto start = std::chrono::steady_clock::now();
        perform_round();
        const double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        benchmark::ClobberMemory();
    }
    report_per_sample(state, seconds, samples_per_round);
}

// The object as its class takes its arguments: floats, or an atom list.
std::unique_ptr<Object> create(const BenchCase &c) {
    const stub::ClassInfo *info = stub::library().find(c.name);
    std::unique_ptr<Object> object;
    if (!info || info->arg_types != std::vector<t_atomtype>{A_GIMME}) {
        object = std::make_unique<Object>(c.name, c.args);
    } else {
        stub::Atoms atoms;
        for (t_float arg : c.args) atoms.list.push_back(stub::float_atom(arg));
        object = std::make_unique<Object>(c.name, atoms);
    }
    if (c.mode) object->message(c.mode, {stub::float_atom(1)});
    return object;
}

// How a block reaches the perform routine: through the library's entry
// (core/skeleton.hpp), which sets the floating-point mode around it, in a
// host that does not flush (the entry sets and restores the mode) or in one
// that does (the entry only reads it); or the routine called directly, past
// the entry, to show what the entry costs.
enum class Entry { library, library_in_flushing_host, direct };

void run_object(benchmark::State &state, const BenchCase &c, int n, bool shared,
                Entry entry = Entry::library) {
    auto object = create(c);
    for (const auto &s : c.settings) object->send(s.inlet, s.value);
    const int ins = object->signal_inlets(), outs = object->signal_outlets();
    const int rounds = blocks_per_round(n);
    const std::size_t span = static_cast<std::size_t>(n) * 64;
    const auto source = make_signal(c.source, span + static_cast<std::size_t>(8 * n));

    // One set of vectors, and the argument words the DSP method gives for it,
    // per block of a round; shared sets write the first output over the first input.
    struct Block {
        std::vector<std::vector<t_sample>> in, out;
        std::vector<t_int> words;
    };
    std::vector<Block> blocks(rounds);
    for (auto &b : blocks) {
        b.in.assign(ins, std::vector<t_sample>(n));
        b.out.assign(outs, std::vector<t_sample>(n));
        std::vector<t_sample *> vectors;
        for (auto &v : b.in) vectors.push_back(v.data());
        for (int k = 0; k < outs; k++)
            vectors.push_back(shared && k == 0 ? b.in[0].data() : b.out[k].data());
        b.words = object->dsp(vectors, n);
    }
    std::size_t position = 0;
    auto refill = [&] {
        // A new stretch of the source every block, as a live input would give.
        for (auto &b : blocks) {
            for (int k = 0; k < ins; k++)
                std::memcpy(b.in[k].data(), source.data() + position + 7 * k,
                            sizeof(t_sample) * n);
            position = (position + n) % span;
        }
    };
    auto perform_round = [&] {
        if (entry == Entry::direct) {
            for (auto &b : blocks) reinterpret_cast<t_perfroutine>(b.words[1])(b.words.data() + 1);
        } else {
            for (auto &b : blocks) reinterpret_cast<t_perfroutine>(b.words[0])(b.words.data());
        }
    };
    std::unique_ptr<kv::FlushToZero> host;
    if (entry == Entry::library_in_flushing_host) host = std::make_unique<kv::FlushToZero>();
    if (c.source == Source::tail) {
        // The burst, then silence until the state has decayed.
        const auto burst = make_signal(Source::noise, static_cast<std::size_t>(n));
        for (auto &b : blocks)
            for (auto &v : b.in) std::copy(burst.begin(), burst.end(), v.begin());
        perform_round();
        for (std::size_t done = 0; done < tail_samples; done += blocks.size() * n) {
            refill();
            perform_round();
        }
    }
    time_rounds(state, refill, perform_round, rounds * n);
}

// Objects of `channels` channels on every signal inlet, through the DSP
// method of a multichannel host, as many as make 64 channels in all: 64
// mono objects, 32 of two channels, ..., one of 64. Each has vectors of its
// own, refilled from the source every round, so that every channel of a
// round sees samples of its own, as the mono rows do.
void run_channels(benchmark::State &state, const BenchCase &c, int channels) {
    constexpr int n = 64;
    constexpr int total_channels = 64;
    const int objects = total_channels / channels;
    const std::size_t samples = static_cast<std::size_t>(channels) * n;
    const std::size_t span = static_cast<std::size_t>(total_channels) * n * 16;
    const auto source = make_signal(c.source, span + static_cast<std::size_t>(8 * n));
    struct Instance {
        std::unique_ptr<Object> object;
        std::vector<std::vector<t_sample>> in;
        std::vector<std::vector<t_int>> chain;
    };
    std::vector<Instance> instances(objects);
    for (auto &instance : instances) {
        instance.object = create(c);
        for (const auto &s : c.settings) instance.object->send(s.inlet, s.value);
        const int ins = instance.object->signal_inlets();
        instance.in.assign(ins, std::vector<t_sample>(samples));
        std::vector<t_sample *> pointers;
        for (auto &v : instance.in) pointers.push_back(v.data());
        instance.object->dsp_channels(pointers, std::vector<int>(ins, channels),
                                      std::vector<std::size_t>(ins, samples), n);
        instance.chain = instance.object->chain();
    }
    std::size_t position = 0;
    auto refill = [&] {
        for (auto &instance : instances) {
            for (std::size_t k = 0; k < instance.in.size(); k++)
                std::memcpy(instance.in[k].data(), source.data() + position + 7 * k,
                            sizeof(t_sample) * samples);
            position = (position + samples) % span;
        }
    };
    auto perform_round = [&] {
        for (auto &instance : instances)
            for (auto &words : instance.chain)
                reinterpret_cast<t_perfroutine>(words[0])(words.data());
    };
    time_rounds(state, refill, perform_round, total_channels * n);
}

// One configuration of each class for the multichannel rows.
const std::vector<std::string> channel_rows = {
    "chop/noise",    "decimate/noise", "diode/0.5/noise", "foldback/noise", "foldover/1/0.1/noise",
    "freqdiv/3/noise", "freqshift/100/noise", "harmgen/noise", "rectify/noise", "round/4/noise",
    "saturate/0.5/noise", "sieve/noise", "split/crossing", "ustep/crossing", "vowel/0/noise",
};

// The floor: copying the block, the least any perform routine can cost.
void run_copy(benchmark::State &state, int n) {
    const int rounds = blocks_per_round(n);
    std::vector<std::vector<t_sample>> in(rounds, make_signal(Source::noise, n)), out = in;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < rounds; b++) {
            std::memcpy(out[b].data(), in[b].data(), sizeof(t_sample) * n);
            benchmark::ClobberMemory();
        }
        const double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    report_per_sample(state, seconds, rounds * n);
}

// The processor as the kernel names it, and the inner loops the library
// runs on it: figures from two machines, or two builds, are not one.
std::string processor_name() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, name = "unknown", family, model;
    while (std::getline(cpuinfo, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "model name") name = value;
        if (key == "cpu family") family = value;
        if (key == "model") model = value;
    }
    if (!family.empty()) name += " (family " + family + ", model " + model + ")";
    return name;
}

}  // namespace

int main(int argc, char **argv) {
    stub::library();
    benchmark::AddCustomContext("processor", processor_name());
    benchmark::AddCustomContext(
        "inner loops", std::string(kv::wide_vectors() ? "AVX2 build" : "baseline build") +
                           (kv::split_rounding() ? ", rounding partly by the split"
                                                 : ", rounding by conversions"));
    for (int n : {64, 1024}) {
        benchmark::RegisterBenchmark(("copy/n" + std::to_string(n)).c_str(),
                                     [n](benchmark::State &s) { run_copy(s, n); })
            ->UseManualTime();
        for (const auto &c : bench_cases())
            for (bool shared : {false, true}) {
                const std::string name = c.label + "/" + source_name(c.source) + "/n" +
                                         std::to_string(n) + (shared ? "/shared" : "/separate");
                benchmark::RegisterBenchmark(name.c_str(), [&c, n, shared](benchmark::State &s) {
                    run_object(s, c, n, shared);
                })->UseManualTime();
            }
    }
    // The frequency shifter at short blocks ([block~ 1], [block~ 8]): there
    // its taps wait on their chains of roundings, not on the pipes.
    const BenchCase &shifter = *std::find_if(
        bench_cases().begin(), bench_cases().end(),
        [](const BenchCase &c) { return c.label == "freqshift/100" && c.source == Source::noise; });
    for (int n : {1, 8, 16}) {
        const std::string name = shifter.label + "/" + source_name(shifter.source) + "/n" +
                                 std::to_string(n) + "/separate";
        benchmark::RegisterBenchmark(name.c_str(), [&shifter, n](benchmark::State &s) {
            run_object(s, shifter, n, false);
        })->UseManualTime();
    }
    // The floating-point mode's cost, on one of the cheapest routines.
    const BenchCase &rectify = *std::find_if(bench_cases().begin(), bench_cases().end(),
                                             [](const BenchCase &c) { return c.label == "rectify"; });
    for (int n : {1, 64}) {
        const std::pair<Entry, const char *> entries[] = {
            {Entry::direct, "direct"},
            {Entry::library, "entry"},
            {Entry::library_in_flushing_host, "entry_in_flushing_host"}};
        for (const auto &[entry, what] : entries) {
            const BenchCase &c = rectify;
            const std::string name = "mode/" + c.label + "/" + source_name(c.source) + "/n" +
                                     std::to_string(n) + "/" + what;
            benchmark::RegisterBenchmark(name.c_str(), [&c, n, entry = entry](benchmark::State &s) {
                run_object(s, c, n, false, entry);
            })->UseManualTime();
        }
    }
    for (const auto &c : bench_cases()) {
        const std::string row = c.label + "/" + source_name(c.source);
        if (std::find(channel_rows.begin(), channel_rows.end(), row) == channel_rows.end())
            continue;
        for (int channels : {1, 2, 8, 64}) {
            const std::string name = "channels/" + row + "/c" + std::to_string(channels);
            benchmark::RegisterBenchmark(name.c_str(), [&c, channels](benchmark::State &s) {
                run_channels(s, c, channels);
            })->UseManualTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
