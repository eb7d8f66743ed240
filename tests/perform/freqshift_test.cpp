// kv_freqshift~: the Hilbert table, the oscillator's table and phase, the
// glide, the sample rate, the sidebands, and the buffers' lifetime.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/fpmode.hpp"
#include "core/vectors.hpp"
#include "spectral/hilbert_coeffs.hpp"
#include "tests/measure.hpp"
#include "tests/perform/checks.hpp"
#include "tests/signals.hpp"

namespace {

using stub::Layout;
using stub::Object;
using stub::Signal;

const t_float nan = std::numeric_limits<t_float>::quiet_NaN();

// The record as the class documents it, field by field; read by copy. What
// each channel carries over (the ring, its position, the glide's start and
// the phase) is channel 0's, in the record; further channels' lie in a block
// of their own.
struct State {
    t_object x_obj;
    t_float shift;
    struct {
        struct {
            t_float ring[256];
            int ring_pos;
            t_float ramp_start;
            t_float phase;
            double split[10][4];  // the clean mode's
            double clean_phase;
        } first;
        void *more;
        int more_size, more_used;
    } channels;
    t_float sr;
    t_float *sine;
    t_float f;
    double *terms;  // the sine table's interpolation terms, four doubles per entry
    bool clean;
    double clean_rate;
    double coefficients[9][4];
};

State state_of(const Object &object) {
    State state;
    std::memcpy(&state, object.record(), sizeof state);
    return state;
}

// Entry i of the oscillator's table.
t_float sine_entry(int i) {
    return static_cast<t_float>(std::sin(i * 6.283185307179586 / 64.0));
}

constexpr std::size_t sine_bytes = 64 * sizeof(t_float);
constexpr std::size_t terms_bytes = 64 * 4 * sizeof(double);

// Both outlets may share the input's vector, one at a time.
const std::vector<Layout> layouts{Layout::separate(), {{0}, "left on input"},
                                  {{-1, 0}, "right on input"}};

// Restores the stand-in host's settings when a test changed them.
struct HostSettings {
    ~HostSettings() {
        stub::set_sample_rate(44100);
        stub::set_block_size(64);
    }
};

std::unique_ptr<Object> freqshift(t_float shift) {
    return std::make_unique<Object>("kv_freqshift~", std::vector<t_float>{shift});
}

// The inner loops the object can run: the AVX2 build, its taps rounded to
// float by the conversions alone or, where that is exact, half of them by
// the split, and the baseline build, which only converts. A processor runs
// one of them by itself; the checks below choose each in turn through the
// stand-in host, and name a build the processor cannot run as not run.
struct Path {
    const char *name;
    stub::InnerLoops loops;
};
const Path paths[] = {{"AVX2 build, conversions", {.wide = true, .split = false}},
                      {"AVX2 build, split", {.wide = true, .split = true}},
                      {"baseline build", {.wide = false, .split = true}}};

template <class Check>
void on_every_path(const Check &check) {
    struct Restore {
        ~Restore() { stub::default_inner_loops(); }
    } restore;
    for (const auto &path : paths) {
        if (path.loops.wide && !kv::processor_has_avx2_fma()) {
            std::printf("[ NOT RUN  ] %s: the processor lacks AVX2 or FMA\n", path.name);
            testing::Test::RecordProperty(path.name, "not run: the processor lacks AVX2 or FMA");
            continue;
        }
        SCOPED_TRACE(path.name);
        stub::choose_inner_loops(path.loops);
        check();
    }
}

TEST(Freqshift, RegistersWithOneFloatArgumentAndAFreeRoutine) {
    stub::expect_shape("kv_freqshift~", {.arg_types = {A_DEFFLOAT},
                                         .float_inlets = 1,
                                         .outlets = 2,
                                         .free_routine = true,
                                         .selectors = {"dsp", "clean", "clear"}});
    const stub::ClassInfo *c = stub::library().find("kv_freqshift~");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size, sizeof(State));
    EXPECT_EQ(c->main_signal_offset, static_cast<int>(offsetof(State, f)));
    Object shifter("kv_freqshift~", {441.0f});
    ASSERT_EQ(shifter.inlets().size(), 1u);
    EXPECT_EQ(reinterpret_cast<char *>(shifter.inlets()[0].field),
              reinterpret_cast<char *>(shifter.record()) + offsetof(State, shift));
}

TEST(Freqshift, ShiftIsStoredAsReceivedWithZeroMeaningTheDefault) {
    struct Case {
        std::vector<t_float> args;
        t_float shift;
    };
    const Case cases[] = {{{}, 0.0f},    {{0.0f}, 0.0f},     {{-0.0f}, 0.0f},
                          {{nan}, 0.0f}, {{441.0f}, 441.0f}, {{12000.0f}, 12000.0f},
                          {{-5.0f}, -5.0f}};
    for (const auto &c : cases) {
        Object shifter("kv_freqshift~", c.args);
        EXPECT_EQ(stub::bits(shifter.stored(1)), stub::bits(c.shift));
    }
    Object shifter("kv_freqshift~");
    shifter.send(1, 20000.0f);
    EXPECT_EQ(shifter.stored(1), 20000.0f);
}

TEST(Freqshift, StartsAtRestWithTheHostRateAnEmptyRingAndASinePeriod) {
    HostSettings restore;
    stub::set_sample_rate(48000);
    Object shifter("kv_freqshift~", {441.0f});
    const State state = state_of(shifter);
    EXPECT_EQ(state.sr, 48000.0f);
    EXPECT_EQ(state.channels.first.ring_pos, 0);
    EXPECT_EQ(stub::bits(state.channels.first.ramp_start), stub::bits(0.0f));
    EXPECT_EQ(stub::bits(state.channels.first.phase), stub::bits(0.0f));
    EXPECT_EQ(stub::bits(state.f), stub::bits(0.0f));
    ASSERT_NE(state.sine, nullptr);
    EXPECT_TRUE(stub::same_bits(Signal(state.channels.first.ring, state.channels.first.ring + 256), Signal(256, 0.0f)));
    for (int i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stub::bits(state.sine[i]), stub::bits(sine_entry(i)));
    }
    EXPECT_EQ(stub::bits(state.sine[0]), stub::bits(0.0f));
    EXPECT_EQ(state.sine[16], 1.0f);
    EXPECT_EQ(state.sine[48], -1.0f);
    // The double nearest pi lies a little below pi: entry 32 is tiny, not 0.
    EXPECT_GT(state.sine[32], 0.0f);
    EXPECT_LT(state.sine[32], 1e-15f);
}

TEST(Freqshift, HilbertTableHoldsTheWindowedKernelToTenPlaces) {
    for (int i = 0; i < kv::hilbert_taps; i++) {
        SCOPED_TRACE(i);
        const int k = 2 * i - 99;
        const double exact = -(0.54 + 0.46 * std::cos(std::numbers::pi * k / 100)) / k;
        char places[32];
        std::snprintf(places, sizeof places, "%.10f", exact);
        // The float build holds the float nearest the decimal, pd64's the double.
        const t_sample decimal = static_cast<t_sample>(std::strtod(places, nullptr));
        EXPECT_EQ(stub::bits(kv::hilbert_coeffs[i]),
                  stub::bits(stub::float_figure(std::strtof(places, nullptr), decimal)))
            << places;
        EXPECT_EQ(stub::bits(kv::hilbert_coeffs[99 - i]), stub::bits(-kv::hilbert_coeffs[i]));
        if (i > 0 && i < 50) {
            EXPECT_GT(kv::hilbert_coeffs[i], kv::hilbert_coeffs[i - 1]);
        }
    }
    EXPECT_GT(kv::hilbert_coeffs[0], 0.0f);
}

TEST(Freqshift, FreeingReleasesEveryBuffer) {
    const std::size_t before = stub::bytes_outstanding();
    {
        Object shifter("kv_freqshift~", {100.0f});
        ASSERT_TRUE(shifter.created());
        EXPECT_EQ(stub::bytes_outstanding(), before + sine_bytes + terms_bytes);
        stub::run(shifter, {signals::noise(128, 1)}, 64);
    }
    EXPECT_EQ(stub::bytes_outstanding(), before);
}

TEST(Freqshift, AFailedAllocationGivesNoObjectAndLeaksNothing) {
    const std::size_t before = stub::bytes_outstanding();
    for (int successes : {0, 1}) {
        SCOPED_TRACE(std::to_string(successes) + " buffers given");
        stub::fail_getbytes_after(successes);
        Object shifter("kv_freqshift~", {100.0f});
        stub::fail_getbytes_after(-1);
        EXPECT_FALSE(shifter.created());
        EXPECT_EQ(stub::bytes_outstanding(), before);
    }
}

// The outlets of a fresh object with shift 0 for any input. The oscillator
// rests at phase 0, where the interpolation at fraction 0 returns table
// entries 1 (sine, about 0.0980) and 17 (cosine, about 0.995) exactly, so
// only the taps and the delayed branch are left, with their roundings: each
// tap's product plus the running sum rounded once to float, the sine product
// rounded, the cosine product unrounded on the left and rounded on the right.
std::vector<Signal> at_rest(const Signal &input) {
    const double sn = sine_entry(1), cs = sine_entry(17);
    Signal left(input.size()), right(input.size());
    auto past = [&input](std::size_t t, std::size_t delay) {
        return t >= delay ? input[t - delay] : 0.0f;
    };
    for (std::size_t t = 0; t < input.size(); t++) {
        t_float h = 0;
        for (std::size_t i = 0; i < kv::hilbert_coeffs.size(); i++)
            h = static_cast<t_float>(
                static_cast<double>(kv::hilbert_coeffs[i]) * past(t, 2 * i) + h);
        const t_float p = static_cast<t_float>(sn * h);
        const double q = cs * past(t, 100);
        left[t] = static_cast<t_float>((q - p) * 0.5);
        right[t] = static_cast<t_float>((static_cast<t_float>(q) + static_cast<double>(p)) * 0.5);
    }
    return {left, right};
}

TEST(Freqshift, AtRestTheOutletsAreTheTapsAndTheDelayedBranch) {
    std::vector<Signal> inputs;
    for (t_float a : {1.0f, 0.1f, -0.3f, 0.123f, 3.0e5f}) {
        inputs.emplace_back(320, 0.0f);
        inputs.back()[0] = a;
    }
    inputs.push_back(signals::noise(700, 6));
    on_every_path([&] {
        for (const auto &input : inputs) {
            SCOPED_TRACE(input[0]);
            stub::expect_outputs([] { return freqshift(0); }, {input}, at_rest(input), layouts);
        }
        // Samples are taken in groups; a length that is no multiple of a
        // group leaves a partial one at the end of every block.
        const Signal input = stub::padded(signals::noise(700, 7), 37);
        const auto expected = at_rest(input);
        const auto out = stub::run(*freqshift(0), {input}, 37, layouts[1]);
        for (int k = 0; k < 2; k++) EXPECT_TRUE(stub::same_bits(out[k], expected[k]));
    });
}

// The class sample by sample, written plainly: the ring read by masking, the
// 100 taps one after another, the phase advanced and wrapped by whole periods
// one at a time, the glide spread over the block of the call. The object
// computes the same in groups of samples and vectors of lanes; every
// rounding must come out the same.
struct Reference {
    t_float ring[256] = {};
    int ring_pos = 0;
    t_float sr = 44100;
    t_float ramp_start = 0;
    t_float phase = 0;
    t_float sine[64];

    Reference() {
        for (int i = 0; i < 64; i++) sine[i] = sine_entry(i);
    }

    static double cubic(t_float t, t_float a, t_float b, t_float c, t_float d) {
        const double x = t;
        return b + 0.5f * x *
                       ((static_cast<double>(c) - a) +
                        x * ((4.0f * static_cast<double>(c) + 2.0f * static_cast<double>(a) -
                              5.0f * static_cast<double>(b) - d) +
                             x * (3.0f * (static_cast<double>(b) - c) - a + d)));
    }

    double table(int q, t_float t) const {
        return cubic(t, sine[q & 63], sine[(q + 1) & 63], sine[(q + 2) & 63], sine[(q + 3) & 63]);
    }

    // Shifts within -10000..20000, where the clamp is the plain formula.
    void block(const t_float *in, t_float *left, t_float *right, int n, t_float shift) {
        const t_float below = static_cast<t_float>(std::fabs(static_cast<double>(shift) - 0));
        const t_float above = static_cast<t_float>(std::fabs(static_cast<double>(shift) - 10000));
        const t_float target =
            static_cast<t_float>((static_cast<double>(below) + 0 + 10000 - above) * 0.5);
        const t_float inc = static_cast<t_float>((static_cast<double>(target) - ramp_start) / n);
        const t_float step = 64 / sr;
        t_float freq = ramp_start;
        for (int j = 0; j < n; j++) {
            ring[ring_pos] = in[j];
            t_float h = 0;
            for (int i = 0; i < 100; i++)
                h = static_cast<t_float>(static_cast<double>(kv::hilbert_coeffs[i]) *
                                             ring[(ring_pos - 2 * i) & 255] +
                                         h);
            const int q = static_cast<int>(std::floor(static_cast<double>(phase)));
            const t_float t = static_cast<t_float>(static_cast<double>(phase) - q);
            const t_float p = static_cast<t_float>(table(q, t) * h);
            const double cos_branch = table((q + 16) & 63, t) * ring[(ring_pos - 100) & 255];
            left[j] = static_cast<t_float>((cos_branch - p) * 0.5f);
            right[j] = static_cast<t_float>(
                (static_cast<double>(static_cast<t_float>(cos_branch)) + p) * 0.5f);
            ring_pos = (ring_pos + 1) & 255;
            phase = static_cast<t_float>(phase + static_cast<double>(freq) * step);
            while (phase > 64) phase = phase - 64.0f;
            while (phase < 0) phase = phase + 64.0f;
            freq = freq + inc;
        }
        ramp_start = target;
    }
};

// Shifts sent before the blocks of a run, one per block, the last one kept:
// glides up and down, steps beyond both ends of the range, long stretches
// at one frequency.
const std::vector<t_float> shift_schedule{100,   100,  2500, 2500,  2500,  0,    0,     -5,
                                          12000, 9999, 440,  440,   0.1f,  3e3f, 17.5f, 7777,
                                          7777,  123,  123,  10000, 10000, 0,    61.25f};

// The outlets of a run against the reference, bit for bit, for every block
// length and layout; the shifts are sent between blocks as the host would.
void expect_like_reference(const Signal &input, t_float sr, int n, const Layout &layout) {
    Reference reference;
    reference.sr = sr;
    Object shifter("kv_freqshift~");
    Signal in(static_cast<std::size_t>(n)), own_left(in.size()), own_right(in.size());
    t_float *left = layout.output_on_input == std::vector<int>{0} ? in.data() : own_left.data();
    t_float *right = layout.output_on_input == std::vector<int>{-1, 0} ? in.data() : own_right.data();
    shifter.dsp({in.data(), left, right}, n, sr);
    Signal expected_left(in.size()), expected_right(in.size());
    for (std::size_t start = 0, block = 0; start + in.size() <= input.size();
         start += in.size(), block++) {
        SCOPED_TRACE("block " + std::to_string(block));
        const t_float shift = shift_schedule[std::min(block, shift_schedule.size() - 1)];
        shifter.send(1, shift);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), n, in.begin());
        {
            // In the floating-point mode the perform routines run in.
            const kv::FlushToZero mode;
            reference.block(input.data() + start, expected_left.data(), expected_right.data(),
                            n, shift);
        }
        shifter.perform();
        ASSERT_TRUE(stub::same_bits(Signal(left, left + n), expected_left));
        ASSERT_TRUE(stub::same_bits(Signal(right, right + n), expected_right));
    }
}

TEST(Freqshift, EverySampleAsTheSampleBySampleAlgorithmGivesIt) {
    // Noise, exact zeros, a loud sine, a quiet one and subnormal samples,
    // samples near the float range's end whose sums overflow (among them a
    // square wave of half the float range, whose taps all add up in step),
    // and lone non-finite samples, each of which spoils only the samples
    // that see it.
    // Coarse samples of a few bits make many sums land exactly halfway
    // between two floats, where the rounding goes to the even one; tiny
    // ones just above 2^-69 and below it lie on both sides of the split's
    // smallest magnitude.
    Signal huge = signals::noise(300, 14), loud(600), odd = signals::noise(700, 15);
    for (auto &sample : huge) sample *= 3e38f;
    for (std::size_t t = 0; t < loud.size(); t++) loud[t] = t % 200 < 100 ? 1e38f : -1e38f;
    odd[100] = nan;
    odd[350] = std::numeric_limits<t_float>::infinity();
    odd[600] = -std::numeric_limits<t_float>::infinity();
    Signal coarse = signals::noise(1200, 16), tiny = signals::noise(900, 17);
    for (auto &sample : coarse) sample = std::round(sample * 32) / 32;
    for (std::size_t t = 0; t < tiny.size(); t++) {
        const t_float above = std::copysign(0x1p-69f + std::fabs(tiny[t]) * 0x1p-69f, tiny[t]);
        tiny[t] = t < 500 ? above : above * 0.75f;
    }
    const Signal input = signals::joined(
        {signals::noise(3000, 11), Signal(300, 0.0f), signals::cosine(900, 0.013, 3e4),
         signals::noise(600, 12), signals::cosine(500, 0.27, 1e-36),
         signals::cosine(300, 0.05, 1e-40), huge, loud, odd, coarse, tiny,
         signals::noise(1400, 13)});
    // Block lengths: a lone sample; short blocks, which run in two lanes
    // (15: groups of four, two and one vectors and a lone sample); and longer
    // ones, whole groups of every width and leftovers.
    on_every_path([&] {
        for (const t_float sr : {44100.0f, 48000.0f, 8192.0f}) {
            for (const int n : {1, 3, 15, 37, 64, 100, 1024}) {
                for (const auto &layout : layouts) {
                    SCOPED_TRACE(std::to_string(sr) + " Hz, blocks of " + std::to_string(n) +
                                 ", " + layout.name);
                    expect_like_reference(input, sr, n, layout);
                }
            }
        }
    });
}

// A single 1 into a fresh object with shift 0: at sample 2i tap i alone sees
// it, at sample 100 the delayed branch too. Every odd sample and every sample
// past 198 is 0.
TEST(Freqshift, ImpulseResponseAtShiftZero) {
    // The figures of a unit impulse, to their digits.
    struct Row {
        std::size_t sample;
        const char *left, *right;
    };
    const Row rows[] = {{0, "-0.0000397", "0.0000397"},
                        {98, "-0.0490", "0.0490"},
                        {100, "0.547", "0.449"},
                        {102, "0.0163", "-0.0163"}};
    Signal impulse(320, 0.0f);
    impulse[0] = 1;
    const auto out = stub::run(*freqshift(0), {impulse}, 64);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.sample);
        EXPECT_TRUE(measure::to_digits(out[0][row.sample], row.left));
        EXPECT_TRUE(measure::to_digits(out[1][row.sample], row.right));
    }
}

TEST(Freqshift, WhileShiftingSharedVectorsGiveTheSameSamples) {
    const Signal input = signals::noise(1024, 2);
    for (int n : stub::block_lengths()) {
        SCOPED_TRACE(n);
        const auto separate = stub::run(*freqshift(441), {input}, n);
        for (const auto &layout : layouts) {
            SCOPED_TRACE(layout.name);
            const auto out = stub::run(*freqshift(441), {input}, n, layout);
            for (int k = 0; k < 2; k++) EXPECT_TRUE(stub::same_bits(out[k], separate[k]));
        }
    }
}

TEST(Freqshift, ABlockOfLengthZeroProcessesNothing) {
    auto shifter = freqshift(441);
    stub::run(*shifter, {{}}, 0);  // writes nothing, or the run fails
    const State state = state_of(*shifter);
    EXPECT_EQ(state.channels.first.ring_pos, 0);
    EXPECT_EQ(stub::bits(state.channels.first.ramp_start), stub::bits(0.0f)) << "the glide jumped ahead";
    EXPECT_EQ(stub::bits(state.channels.first.phase), stub::bits(0.0f));
    const Signal input = signals::noise(256, 3);
    const auto out = stub::run(*shifter, {input}, 64);
    const auto fresh = stub::run(*freqshift(441), {input}, 64);
    for (int k = 0; k < 2; k++) EXPECT_TRUE(stub::same_bits(out[k], fresh[k]));
}

// At 8192 Hz a phase step is 64 / 8192 = 1/128 exactly, so 128 Hz moves the
// oscillator by one table position per sample and every phase below is exact.
// Sample j of a glide from a to b over n samples runs at a + j (b - a) / n.
struct Glide {
    const char *what;
    int n;
    int host_block;
    std::vector<t_float> shifts;  // sent before blocks 0, 1, ...
    std::vector<t_float> phases;  // after blocks 0, 1, ...
};

const Glide glides[] = {
    {"over one host block, then at the target", 64, 64, {32},
     {7.875f, 23.875f, 39.875f, 55.875f, 7.875f}},
    {"over a larger block, without running past the target", 128, 64, {32},
     {15.875f, 47.875f, 15.875f}},
    {"whatever the host's block size", 128, 1024, {32}, {15.875f, 47.875f, 15.875f}},
    {"over a smaller block, reaching the target", 32, 64, {32}, {3.875f, 11.875f, 19.875f}},
    {"over a block of one sample", 1, 64, {32}, {0.0f, 0.25f, 0.5f, 0.75f}},
    {"down to 0, landing on 64, which stays", 64, 64, {128, 128, 0, 0, 128},
     {31.5f, 31.5f, 64.0f, 64.0f, 31.5f}},
};

TEST(Freqshift, TheShiftGlidesOverTheBlockOfTheCall) {
    HostSettings restore;
    for (const auto &glide : glides) {
        SCOPED_TRACE(glide.what);
        stub::set_block_size(glide.host_block);
        Object shifter("kv_freqshift~");
        Signal in(static_cast<std::size_t>(glide.n), 0.0f), left(in.size()), right(in.size());
        shifter.dsp({in.data(), left.data(), right.data()}, glide.n, 8192);
        t_float shift = 0;
        for (std::size_t block = 0; block < glide.phases.size(); block++) {
            SCOPED_TRACE("block " + std::to_string(block));
            if (block < glide.shifts.size()) shifter.send(1, shift = glide.shifts[block]);
            shifter.perform();
            EXPECT_EQ(state_of(shifter).channels.first.phase, glide.phases[block]);
            EXPECT_EQ(state_of(shifter).channels.first.ramp_start, shift);
        }
    }
}

TEST(Freqshift, APhaseOfExactly64ReadsTheTableFromItsStart) {
    // 128 Hz at 8192 Hz in blocks of one: the phase counts 0, 1, 2, ... and
    // reaches 64, which it keeps for one sample before going on at 1.
    Object shifter("kv_freqshift~", {128.0f});
    Signal in(1, 1.0f), left(1), right(1);
    shifter.dsp({in.data(), left.data(), right.data()}, 1, 8192);
    std::vector<t_float> phases;
    for (int block = 0; block < 68; block++) {
        shifter.perform();
        phases.push_back(state_of(shifter).channels.first.phase);
        EXPECT_TRUE(std::isfinite(left[0]) && std::isfinite(right[0]));
    }
    std::vector<t_float> expected{0};
    for (int p = 1; p <= 64; p++) expected.push_back(static_cast<t_float>(p));
    expected.insert(expected.end(), {1, 2, 3});
    EXPECT_EQ(phases, expected);
}

TEST(Freqshift, AGlideDownThatRoundsBelowZeroHertzKeepsThePhaseInRange) {
    // Over 2^19 samples the glide's float steps add up to slightly less than
    // the full fall, and the last samples run below 0 Hz: the phase runs
    // backwards past 0 and must be wrapped from below.
    constexpr int n = 1 << 19;
    Object shifter("kv_freqshift~", {10000.0f});
    Signal in(n, 0.0f), left(n), right(n);
    shifter.dsp({in.data(), left.data(), right.data()}, n, 44100);
    shifter.perform();
    shifter.send(1, 0.0f);
    shifter.perform();
    const t_float phase = state_of(shifter).channels.first.phase;
    EXPECT_GE(phase, 0.0f);
    EXPECT_LE(phase, 64.0f);
}

TEST(Freqshift, ShiftIsClampedWhenRead) {
    struct Case {
        t_float shift, frequency;
    };
    const Case cases[] = {
        {12000.0f, 10000.0f},
        {10000.0f, 10000.0f},
        {-5.0f, 0.0f},
        {440.0f, 440.0f},
        // (0.1 + 10000 - 9999.900390625) / 2, the last term being |0.1 - 10000|
        // rounded to a float: about 0.0998. Rounded to a double, |0.1 - 10000|
        // moves the result by less than 1e-12.
        {0.1f, stub::float_figure(0x1.98ccccp-4f, [] {
             const double x = 0.1f;
             const t_float below = static_cast<t_float>(std::fabs(x - 0.0));
             const t_float above = static_cast<t_float>(std::fabs(x - 10000.0));
             const double sum = static_cast<double>(below) + 0.0 + 10000.0 - above;
             return static_cast<t_float>(sum * 0.5);
         }())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shift);
        auto shifter = freqshift(0);
        shifter->send(1, c.shift);
        stub::run(*shifter, {Signal(64, 0.0f)}, 64);
        EXPECT_EQ(stub::bits(state_of(*shifter).channels.first.ramp_start), stub::bits(c.frequency));
        EXPECT_EQ(shifter->stored(1), c.shift);
    }
    // Beyond the bounds the object plays exactly as at the bounds.
    const Signal input = signals::noise(512, 4);
    for (const auto &[beyond, bound] : {std::pair{12000.0f, 10000.0f}, {-5.0f, 0.0f}}) {
        const auto out = stub::run(*freqshift(beyond), {input}, 64);
        const auto at_bound = stub::run(*freqshift(bound), {input}, 64);
        for (int k = 0; k < 2; k++) EXPECT_TRUE(stub::same_bits(out[k], at_bound[k]));
    }
}

TEST(Freqshift, ShiftsFarBeyondTheBoundsAndNonNumbersPlayAsTheBounds) {
    const t_float inf = std::numeric_limits<t_float>::infinity();
    const Signal input = signals::noise(512, 6);
    struct Case {
        t_float shift, bound;
    };
    const Case cases[] = {{1e12f, 10000.0f}, {3e38f, 10000.0f}, {inf, 10000.0f},
                          {20000.0f, 10000.0f}, {-1e12f, 0.0f}, {-inf, 0.0f}, {nan, 0.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shift);
        auto shifter = freqshift(0);
        shifter->send(1, c.shift);
        const auto out = stub::run(*shifter, {input}, 64);
        EXPECT_EQ(stub::bits(state_of(*shifter).channels.first.ramp_start), stub::bits(c.bound));
        const auto at_bound = stub::run(*freqshift(c.bound), {input}, 64);
        for (int k = 0; k < 2; k++) EXPECT_TRUE(stub::same_bits(out[k], at_bound[k]));
    }
}

TEST(Freqshift, AbsurdSampleRatesNeitherHangNorPoisonTheOscillator) {
    // A rate of 0 makes the phase step infinite, a tiny one makes it leap by
    // more than a float's spacing allows a period to be taken off: the phase
    // must still come back within 0..64 at once, and a finite input must
    // give finite outputs.
    for (const t_float sr : std::vector<t_float>{0.0f, 1e-30f, 1e-3f, nan}) {
        SCOPED_TRACE(sr);
        auto shifter = freqshift(440);
        const auto out = stub::run(*shifter, {signals::noise(256, 7)}, 64, Layout::separate(), sr);
        const t_float phase = state_of(*shifter).channels.first.phase;
        EXPECT_TRUE(phase >= 0.0f && phase <= 64.0f) << phase;
        for (const auto &outlet : out)
            for (t_sample sample : outlet) ASSERT_TRUE(std::isfinite(sample));
    }
}

TEST(Freqshift, ShiftIsInHertzAtTheRateOfTheSignal) {
    HostSettings restore;
    stub::set_sample_rate(44100);
    const Signal input = signals::noise(1024, 5);
    // The phase moves by shift * 64 / rate per sample: twice the shift at
    // twice the rate plays exactly the same samples.
    auto shifter = freqshift(200);
    const auto doubled = stub::run(*shifter, {input}, 64, Layout::separate(), 88200);
    EXPECT_EQ(state_of(*shifter).sr, 88200.0f);
    const auto plain = stub::run(*freqshift(100), {input}, 64, Layout::separate(), 44100);
    for (int k = 0; k < 2; k++) EXPECT_TRUE(stub::same_bits(doubled[k], plain[k]));
    // Every DSP build takes the rate again.
    Signal in(64, 0.0f), left(64), right(64);
    shifter->dsp({in.data(), left.data(), right.data()}, 64, 22050);
    EXPECT_EQ(state_of(*shifter).sr, 22050.0f);
}

// The oscillator goes on through the clean mode: the default's phase, read
// one table position ahead, becomes the clean oscillator's angle and back,
// so after three blocks of the default, two clean and three default again
// the phase is where eight default blocks put it (up to the default's float
// steps); and "clean 1" then "clean 0" without a block between is no change.
TEST(Freqshift, TheOscillatorRunsOnThroughTheCleanMode) {
    const Signal input = signals::noise(64 * 8, 6);
    auto straight = freqshift(441);
    stub::run(*straight, {input}, 64);
    auto switched = freqshift(441);
    stub::run(*switched, {input}, 64, Layout::separate(), 44100, [&](std::size_t block) {
        if (block == 3) switched->message("clean", {stub::float_atom(1)});
        if (block == 5) switched->message("clean", {stub::float_atom(0)});
    });
    const double through = state_of(*switched).channels.first.phase;
    const double reference = state_of(*straight).channels.first.phase;
    EXPECT_NEAR(std::remainder(through - reference, 64.0), 0, 1e-3);
    EXPECT_NE(through, 0.0);
    const t_float before = state_of(*straight).channels.first.phase;
    straight->message("clean", {stub::float_atom(1)});
    straight->message("clean", {stub::float_atom(0)});
    EXPECT_EQ(stub::bits(state_of(*straight).channels.first.phase), stub::bits(before));
}

// Levels of the two sidebands on both outlets for a cosine of amplitude 1 at
// 44100 Hz, measured once the delay line has filled, over a window holding a
// whole number of periods of both sidebands. Below a quarter of the rate the
// left outlet carries mainly the downward shift; at a quarter both sidebands
// are equal; above it the outlets swap roles.
struct Sidebands {
    double input_hz, shift;
    std::size_t window;
    const char *left_down, *left_up, *right_down, *right_up;
    bool equal;  // both sidebands of an outlet at one level, beyond the digits given
};

const Sidebands sidebands[] = {
    {1000, 100, 4410, "0.64", "0.15", "0.15", "0.64", false},
    {11025, 100, 3528, "0.47", "0.47", "0.47", "0.47", true},
    {15000, 100, 4410, "0.33", "0.57", "0.57", "0.33", false},
};

TEST(Freqshift, SidebandLevels) {
    constexpr double sr = 44100;
    constexpr std::size_t filled = 256;
    for (const auto &c : sidebands) {
        SCOPED_TRACE(c.input_hz);
        const Signal input =
            stub::padded(signals::cosine(filled + c.window, c.input_hz / sr), 64);
        const auto out = stub::run(*freqshift(static_cast<t_float>(c.shift)), {input}, 64);
        const double down = (c.input_hz - c.shift) / sr, up = (c.input_hz + c.shift) / sr;
        const double left_down = measure::level(out[0], filled, c.window, down);
        const double left_up = measure::level(out[0], filled, c.window, up);
        const double right_down = measure::level(out[1], filled, c.window, down);
        const double right_up = measure::level(out[1], filled, c.window, up);
        EXPECT_TRUE(measure::to_digits(left_down, c.left_down));
        EXPECT_TRUE(measure::to_digits(left_up, c.left_up));
        EXPECT_TRUE(measure::to_digits(right_down, c.right_down));
        EXPECT_TRUE(measure::to_digits(right_up, c.right_up));
        if (c.equal) {
            EXPECT_NEAR(left_down, left_up, 1e-4);
            EXPECT_NEAR(right_down, right_up, 1e-4);
        }
        // The input frequency itself is gone from both outlets.
        for (int k = 0; k < 2; k++)
            EXPECT_LT(measure::level(out[k], filled, c.window, c.input_hz / sr), 1e-3);
    }
}

}  // namespace
