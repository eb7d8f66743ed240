// The antialias mode's checks, for any class that has it.

#include "tests/perform/antialias_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "tests/alias.hpp"

namespace aacheck {

namespace {

// Together these put folded harmonics where they can be told from the wanted ones: the fifth
// harmonic of 4987 Hz, 24935 Hz, lies above half the rate and folds to 44100 - 24935 = 19165 Hz,
// clear of the fourth at 19948 Hz.
constexpr double base_rate = 44100;
constexpr double f_table = 4987;

// One signal per signal inlet. A subject without a feed gets the test signal alone; with one, the
// feed derives all the inputs from it and the rate.
std::vector<Signal> inputs_for(const Subject &s, const Signal &x, double sr) {
    return s.feed ? s.feed(x, sr) : std::vector<Signal>{x};
}

// A new object in the subject's starting state, still in its plain mode: callers send the
// antialias message themselves, after the inlet floats.
std::unique_ptr<stub::Object> make(const Subject &s) {
    auto object = std::make_unique<stub::Object>(s.name, s.args);
    // Float inlets come after the signal inlets, so inlet_floats[k] goes to inlet k +
    // signal_inlets(): with two signal inlets the first float goes to inlet 2, counted from 0.
    for (std::size_t k = 0; k < s.inlet_floats.size(); k++)
        object->send(static_cast<int>(k + 1) + object->signal_inlets() - 1, s.inlet_floats[k]);
    return object;
}

void antialias(stub::Object &object, t_float value) {
    object.message("antialias", {stub::float_atom(value)});
}

// Inputs are padded to whole blocks of n first, so an output can be longer than the unpadded
// input. The hook is given the block's index, which is how the checks below change an object in
// mid-run.
std::vector<Signal> play(stub::Object &object, const std::vector<Signal> &in, int n,
                         const stub::Layout &layout, double sr, const stub::BlockHook &hook) {
    std::vector<Signal> padded;
    for (const auto &signal : in)
        padded.push_back(stub::padded(signal, static_cast<std::size_t>(n)));
    return stub::run(object, padded, n, layout, static_cast<t_float>(sr), hook);
}

// The largest step between successive samples of signal[from, to).
double largest_step(const Signal &signal, std::size_t from, std::size_t to) {
    // A step needs a sample before it, so a range from 0 starts at sample 1; a later start counts
    // the step into its first sample. The end is cut to the signal's length.
    double most = 0;
    for (std::size_t t = std::max<std::size_t>(from, 1); t < to && t < signal.size(); t++)
        most = std::max(most, std::fabs(double(signal[t]) - double(signal[t - 1])));
    return most;
}

bool all_finite(const Signal &signal, std::size_t from, std::size_t to) {
    for (std::size_t t = from; t < to && t < signal.size(); t++)
        if (!std::isfinite(double(signal[t]))) return false;
    return true;
}

// The alias and the wanted components' levels: of f0's harmonics, or, with
// a second sine, of every f0 + k * second_hz.
double alias_of(const Subject &s, const Signal &out, double f0, double sr, double below = 1e300) {
    // The default limit lies above any audio frequency and so leaves nothing out.
    return s.second_hz > 0 ? alias::two_tone_alias_db(out, f0, s.second_hz, sr, below)
                           : alias::alias_db(out, f0, sr, below);
}

std::vector<double> components_of(const Subject &s, const Signal &out, double f0, double sr,
                                  double up_to) {
    return s.second_hz > 0 ? alias::two_tone_db(out, f0, s.second_hz, sr, up_to)
                           : alias::harmonics_db(out, f0, sr, up_to);
}

}  // namespace

// Each call makes its own object, so no filter memory or fade carries over between renders, and
// the mode is on before the first block rather than faded in during the run.
std::vector<Signal> render(const Subject &s, bool on, const Signal &x, double sr, int n,
                           const stub::BlockHook &hook) {
    auto object = make(s);
    if (on) antialias(*object, 1);
    return play(*object, inputs_for(s, x, sr), n, stub::Layout::separate(), sr, hook);
}

void expect_figures(const Subject &s) {
    SCOPED_TRACE(s.what);
    {
        const Signal x = alias::sine(f_table, base_rate);
        const Signal plain = render(s, false, x, base_rate).at(s.outlet);
        const Signal mode = render(s, true, x, base_rate).at(s.outlet);
        // The plain object's alias level is known beforehand. If it is off by more than half a
        // decibel, the measurement or the subject's arguments are wrong, and the mode's figure
        // below means nothing.
        EXPECT_NEAR(alias_of(s, plain, f_table, base_rate), s.plain_alias, 0.5)
            << "the measurement's own check";
        EXPECT_LE(alias_of(s, mode, f_table, base_rate), s.most_alias) << "the table";
    }
    // A subject with no fidelity frequency skips this part.
    if (s.fidelity_hz > 0) {
        // Every harmonic below 20 kHz within 40 dB of the strongest keeps
        // its level to 2 dB.
        const Signal x = alias::sine(s.fidelity_hz, base_rate);
        const Signal plain = render(s, false, x, base_rate).at(s.outlet);
        const Signal mode = render(s, true, x, base_rate).at(s.outlet);
        // Both lists are made with the same frequencies and limit, so entry k is the same
        // component in each.
        const auto kept = components_of(s, plain, s.fidelity_hz, base_rate, 20000);
        const auto made = components_of(s, mode, s.fidelity_hz, base_rate, 20000);
        const double strongest = *std::max_element(kept.begin(), kept.end());
        for (std::size_t k = 0; k < kept.size(); k++) {
            // Weak components are left out: with the strongest at -3 dB, one at -43 dB or lower is
            // not compared.
            if (!(kept[k] > strongest - 40)) continue;
            EXPECT_NEAR(made[k], kept[k], s.harmonics_within) << "harmonic " << k + 1;
        }
    }
    {
        SCOPED_TRACE("48 kHz");
        const Signal x = alias::sine(f_table, 48000);
        const Signal mode = render(s, true, x, 48000).at(s.outlet);
        // The bound is the one used at 44.1 kHz, but here only alias below 20 kHz counts.
        EXPECT_LE(alias_of(s, mode, f_table, 48000, 20000), s.most_alias);
        for (const double f0 : {997.0, 10000.0}) {
            // The improvement asked for is 10 dB at 997 Hz and 20 dB at 10 kHz.
            const double under = f0 < 5000 ? 10 : 20;
            const Signal y = alias::sine(f0, 48000);
            const double plain =
                alias_of(s, render(s, false, y, 48000).at(s.outlet), f0, 48000, 20000);
            const double on = alias_of(s, render(s, true, y, 48000).at(s.outlet), f0, 48000, 20000);
            // The fixed floor serves inputs that hardly alias in the plain object: with that at
            // -80 dB, a 20 dB gain would ask for -100, while -85 is enough here.
            EXPECT_TRUE(on <= plain - under || on <= -85)
                << f0 << " Hz: " << on << " dB against the plain object's " << plain;
        }
    }
    if (s.linear_when_quiet) {
        const Signal quiet = alias::sine(10000, base_rate, 0.25);
        const Signal mode = render(s, true, quiet, base_rate).at(s.outlet);
        const Signal plain = render(s, false, quiet, base_rate).at(s.outlet);
        // The plain object's output is the reference, so the gain is the mode's own change of
        // level at 10 kHz; within 1 dB means a ratio between about 0.89 and 1.12.
        const double gain = alias::delay(plain, mode, 10000, base_rate).gain;
        EXPECT_NEAR(20 * std::log10(gain), 0.0, 1.0) << "a quiet sine's level";
    }
}

// Returns the mode's delay in samples at 44.1 kHz. The subject must pass a 100 Hz sine of
// amplitude 0.5 unchanged, or gain and delay would mix its curve with the mode's filtering.
double expect_fixed_latency(const Subject &s) {
    SCOPED_TRACE(s.what);
    double found[2];
    int k = 0;
    for (const double sr : {44100.0, 48000.0}) {
        const Signal x = alias::sine(100, sr, 0.5);
        // Whole blocks in, so that input and output have one length.
        const Signal x_blocks = stub::padded(x, 64);
        const alias::Delay d =
            alias::delay(x_blocks, render(s, true, x_blocks, sr).at(s.outlet), 100, sr);
        EXPECT_NEAR(d.gain, 1.0, 1e-3) << "the subject passes a quiet sine";
        found[k++] = d.samples;
    }
    // One period is 441 samples at 44.1 kHz, so a delay of up to 8 is a small part of it and
    // cannot be mistaken for one a period away.
    EXPECT_LE(found[0], 8.0);
    EXPECT_GE(found[0], 0.0);
    // The two are compared in samples, not in seconds: the latency must not depend on the rate.
    EXPECT_NEAR(found[0], found[1], 0.01) << "the same at 44.1 and 48 kHz";
    return found[0];
}

void expect_exact_when_off(const Subject &s) {
    SCOPED_TRACE(s.what);
    // A signal that crosses every piece of the curves tested: a sine of
    // amplitude 2 with a little of another beside it.
    Signal x(4096);
    for (std::size_t t = 0; t < x.size(); t++)
        x[t] = static_cast<t_sample>(2 * std::sin(0.0713 * double(t)) +
                                     0.3 * std::sin(0.9 * double(t)));
    for (const int n : stub::block_lengths()) {
        for (const auto &layout : {stub::Layout::separate(), stub::Layout::in_place()}) {
            SCOPED_TRACE("block " + std::to_string(n) + ", " + layout.name);
            auto fresh = make(s);
            const auto exact = play(*fresh, inputs_for(s, x, base_rate), n, layout, base_rate, {});
            // Neither an explicit 0 nor a NaN after it may switch the mode on or alter one bit.
            auto zero = make(s);
            antialias(*zero, 0);
            antialias(*zero, std::numeric_limits<t_float>::quiet_NaN());
            const auto off = play(*zero, inputs_for(s, x, base_rate), n, layout, base_rate, {});
            for (std::size_t k = 0; k < exact.size(); k++)
                EXPECT_TRUE(stub::same_bits(off[k], exact[k])) << "antialias 0, outlet " << k;
            // On for the first 1024 samples, then off: from a block and a fade
            // later (the fade lasts one block of at least 64), exact again.
            auto back = make(s);
            antialias(*back, 1);
            // The hook is copyable and cannot hold the unique_ptr, so it takes a plain pointer;
            // the object outlives the run.
            stub::Object *object = back.get();
            const auto hook = [object, n](std::size_t block) {
                // This fires only when a block starts exactly at sample 1024, block 16 for n = 64,
                // so the block lengths must divide 1024.
                if (block * static_cast<std::size_t>(n) == 1024) antialias(*object, 0);
            };
            const auto after = play(*back, inputs_for(s, x, base_rate), n, layout, base_rate, hook);
            // With n = 64 this is sample 1216, past the switch, the shortest fade and two blocks.
            const std::size_t from = 1024 + 64 + 2 * static_cast<std::size_t>(n);
            for (std::size_t k = 0; k < exact.size(); k++) {
                const Signal tail_after(after[k].begin() + static_cast<std::ptrdiff_t>(from),
                                        after[k].end());
                const Signal tail_exact(exact[k].begin() + static_cast<std::ptrdiff_t>(from),
                                        exact[k].end());
                // The reference never had the mode on, so whatever the plain path remembers must
                // come out of the mode as if it had run all along.
                EXPECT_TRUE(stub::same_bits(tail_after, tail_exact)) << "1 then 0, outlet " << k;
            }
        }
    }
}

void expect_no_clicks(const Subject &s, int inlet, t_float parameter) {
    SCOPED_TRACE(s.what);
    constexpr double sr = base_rate;
    // The event falls at sample 6400, long after the start.
    constexpr std::size_t at_block = 100;
    const Signal x = alias::sine(441, sr, 2, 0.5);
    auto change_at = [&](stub::Object &o) {
        stub::Object *object = &o;
        return [object, inlet, parameter](std::size_t block) {
            if (block == at_block) object->send(inlet, parameter);
        };
    };
    // The signal's own steps: the plain object's, through the same
    // parameter change, and the mode's before and after it.
    auto plain = make(s);
    // This run includes the jump that the parameter change makes by itself, which the mode is not
    // asked to hide.
    const Signal exact =
        play(*plain, inputs_for(s, x, sr), 64, stub::Layout::separate(), sr, change_at(*plain))
            .at(s.outlet);
    const Signal before = render(s, true, x, sr).at(s.outlet);
    auto changed = make(s);
    antialias(*changed, 1);
    changed->send(inlet, parameter);
    // The new parameter is set from the start here, so this gives the steps of the settled mode
    // after the change. Both mode runs are measured from sample 4096, leaving their onset out.
    const Signal after =
        play(*changed, inputs_for(s, x, sr), 64, stub::Layout::separate(), sr, {}).at(s.outlet);
    const double own =
        std::max({largest_step(exact, 0, exact.size()), largest_step(before, 4096, before.size()),
                  largest_step(after, 4096, after.size())});
    // Samples 6000 to 6999: the event, some signal before it, and room for a fade after it. A
    // period is 100 samples, so the window holds ten.
    const std::size_t from = at_block * 64 - 400, to = at_block * 64 + 600;
    // 1 and 0 double as the value of the antialias message; 2 stands for the parameter change.
    for (const int event : {1, 0, 2}) {
        auto object = make(s);
        // Switching on has to start from the plain object, the other two events from the mode.
        if (event != 1) antialias(*object, 1);
        stub::Object *o = object.get();
        const auto hook = [o, event, inlet, parameter](std::size_t block) {
            if (block != at_block) return;
            if (event == 2)
                o->send(inlet, parameter);
            else
                antialias(*o, static_cast<t_float>(event));
        };
        const Signal out =
            play(*object, inputs_for(s, x, sr), 64, stub::Layout::separate(), sr, hook)
                .at(s.outlet);
        const char *what = event == 1   ? "switching on"
                           : event == 0 ? "switching off"
                                        : "a parameter change";
        // An own step of 0.2 allows 0.210001; the small constant keeps the bound above zero for a
        // constant output.
        EXPECT_LE(largest_step(out, from, to), own * 1.05 + 1e-6) << what;
    }
}

void expect_recovers_from_bad_input(const Subject &s) {
    SCOPED_TRACE(s.what);
    constexpr double sr = base_rate;
    const t_sample inf = std::numeric_limits<t_sample>::infinity();
    const t_sample nan = std::numeric_limits<t_sample>::quiet_NaN();
    // The large finite values matter too: 1e30 passes a test for infinity, yet its square
    // overflows a 32-bit float.
    for (const t_sample bad : {nan, inf, -inf, t_sample(1e30), t_sample(-1e30)}) {
        SCOPED_TRACE(stub::describe(bad));
        Signal x = alias::sine(441, sr, 2, 0.5);
        // Rendered before x is spoiled below, as the reference for the recovered tail.
        const Signal clean = render(s, true, x, sr).at(s.outlet);
        // Block 64 (samples 4096 to 4159) is bad, and so is every other
        // sample of block 65.
        for (std::size_t t = 4096; t < 4160; t++) x[t] = bad;
        // Alternating bad and good samples check that a good one in between does not end the
        // recovery too early.
        for (std::size_t t = 4160; t < 4224; t += 2) x[t] = bad;
        const Signal out = render(s, true, x, sr).at(s.outlet);
        EXPECT_TRUE(all_finite(out, 0, 4096)) << "before";
        // The bad input ends at sample 4224; one more block is allowed, and from 4288 on every
        // sample must be finite.
        EXPECT_TRUE(all_finite(out, 4224 + 64, out.size())) << "from the block after";
        double worst = 0;
        // The comparison starts 12160 samples after the bad input, about 0.28 s. A NaN would slip
        // through std::max here, which is why finiteness is checked separately above.
        for (std::size_t t = 16384; t < out.size(); t++)
            worst = std::max(worst, std::fabs(double(out[t]) - double(clean[t])));
        EXPECT_LE(worst, 1e-5) << "what a fresh object gives, a quarter second on";
    }
}

void expect_channels_apart(const Subject &s) {
    SCOPED_TRACE(s.what);
    // On a host without multichannel signals this check passes without testing anything.
    if (!stub::multichannel_host()) return;
    constexpr double sr = base_rate;
    // The channels differ in frequency and level, so state shared between them would show in the
    // output. Padding beforehand gives the joined and mono runs the same length.
    const Signal a = stub::padded(alias::sine(4987, sr, 2, 0.1), 64);
    const Signal b = stub::padded(alias::sine(1234, sr, 1.5, 0.1), 64);
    const auto ins_a = inputs_for(s, a, sr);
    const auto ins_b = inputs_for(s, b, sr);
    std::vector<std::vector<Signal>> inputs(ins_a.size());
    // The outer index is the inlet and the inner one the channel: a is channel 0 and b channel 1
    // at each inlet.
    for (std::size_t k = 0; k < ins_a.size(); k++) inputs[k] = {ins_a[k], ins_b[k]};
    auto object = make(s);
    antialias(*object, 1);
    const auto outputs = stub::run_channels(*object, inputs, 64, false, static_cast<t_float>(sr));
    const Signal mono_a = render(s, true, a, sr).at(s.outlet);
    const Signal mono_b = render(s, true, b, sr).at(s.outlet);
    // The match is to the bit, so each channel needs its own memory and the same order of
    // arithmetic as a mono object.
    EXPECT_TRUE(stub::same_bits(outputs.at(s.outlet).at(0), mono_a)) << "channel 0";
    EXPECT_TRUE(stub::same_bits(outputs.at(s.outlet).at(1), mono_b)) << "channel 1";
}

}  // namespace aacheck
