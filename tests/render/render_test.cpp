// The render tool end to end: kolvane-render as a user runs it, real Pd
// underneath, sound files written and read back here.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/render/soundfile.hpp"

namespace {

namespace fs = std::filesystem;
using sound::Container;
using sound::Encoding;
using Signal = std::vector<float>;

// Wraps a string in single quotes so that the shell behind std::system and popen passes it on
// unchanged, spaces, $ and ; included. A single quote inside closes the quoting, adds an escaped
// quote and opens it again: a'b becomes 'a'\''b'.
std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Result {
    // Stays -1 where the command's status is not a normal exit; real exit codes run from 0 to 255.
    int exit_code = -1;
    std::string out, err;
};

::testing::AssertionResult same_bits(const Signal &actual, const Signal &expected) {
    // Unequal lengths end the comparison here, so the loop below can index both signals by the
    // size of one.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " samples where " << expected.size() << " were expected";
    int differing = 0;
    std::ostringstream first;
    // Samples compare by their bits: 0 and -0 differ, and a NaN equals a NaN of the same bits. The
    // count goes up only after the bits are found to differ, so it covers every differing sample,
    // while the text lists just the first eight.
    for (std::size_t i = 0; i < actual.size(); i++)
        if (std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i]) &&
            differing++ < 8)
            first << "\n  sample " << i << ": " << actual[i] << ", expected " << expected[i];
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " samples differ:" << first.str();
}

// A repeatable spread of values in [-1, 1).
Signal scattered(std::size_t frames, std::uint32_t seed) {
    Signal signal(frames);
    for (auto &sample : signal) {
        // The unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same values
        // on every platform.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 2^24 - 1, are scaled to 0 up to 2 - 2^-23 and then shifted down by
        // 1. A state whose top bits are 2^23 gives exactly 0. Each result is a multiple of 2^-23
        // no larger than 1 in size, so the cast to float loses nothing.
        sample = static_cast<float>(std::ldexp(static_cast<double>(seed >> 8), -23) - 1.0);
    }
    return signal;
}

Signal sine(std::size_t frames, int rate, double frequency, double amplitude) {
    Signal signal(frames);
    // The product is already a double when it reaches the index and the rate, so dividing by the
    // integer rate drops no fraction.
    for (std::size_t i = 0; i < frames; i++)
        signal[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    return signal;
}

sound::File float_wave(int rate, std::vector<Signal> channels) {
    return {.container = Container::wave, .encoding = Encoding::float32, .rate = rate,
            .channels = std::move(channels)};
}

// Gives each test a fresh directory and the steps of a run: input() writes a sound file there,
// render() runs the tool through the shell, and output() checks the exit code and reads the result
// back. Tests build the paths they pass to the tool from `dir`.
class Render : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the directory's final name over the X's, so this has to be a writable
        // array and not a pointer to a literal. If it fails, the fatal assertion keeps the test
        // body from running.
        char pattern[] = "/tmp/kolvane-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The host the suite runs in.
    static std::string pd() {
        // A variable that is set but empty counts as unset, and the path built into the test is
        // used.
        const char *host = std::getenv("KOLVANE_PD");
        return host && *host ? host : KV_PD_EXECUTABLE;
    }

    // The minor version of that Pd (51 for 0.51.4), as it tells it.
    static int pd_minor() {
        // The static is initialised once, so Pd is started a single time per process and later
        // calls reuse the answer. It stays -1 if Pd cannot be run or no line begins with "Pd-0."
        // and a number.
        static const int minor = [] {
            // Standard error is merged in so that the version is found on whichever stream Pd
            // prints it, and the empty standard input keeps Pd from waiting on the terminal.
            const std::string command = quoted(pd()) + " -version 2>&1 </dev/null";
            FILE *said = popen(command.c_str(), "r");
            int found = -1;
            if (said) {
                char line[256];
                // Reading goes on to the end after the version is found, so that Pd can finish
                // writing before pclose waits for it; the first match is kept.
                while (std::fgets(line, sizeof line, said))
                    if (found < 0) std::sscanf(line, "Pd-0.%d", &found);
                pclose(said);
            }
            return found;
        }();
        // This stands outside the initialiser, so every test that asks for an unknown version
        // fails, not just the first. It is an EXPECT because gtest's fatal assertions need a
        // function returning void.
        EXPECT_GT(minor, 0) << pd() << " -version tells no version";
        return minor;
    }

    // Builds one shell command: a variable assignment that holds for this command alone, the tool,
    // its arguments, then the redirections. Everything that may hold special characters goes
    // through quoted().
    Result render(const std::vector<std::string> &args) const {
        // The render tool itself reads KOLVANE_PD: the host the suite runs in;
        // a double-precision host (pd64-...) through its --pd64 option, which
        // reads KOLVANE_PD64.
        const std::string pd = Render::pd();
        // rfind with position 0 tests for a prefix. Only the file name is looked at, so a folder
        // called pd64 on the way to a single-precision Pd does not count.
        const bool pd64 = fs::path(pd).filename().string().rfind("pd64", 0) == 0;
        std::string command = pd64 ? "KOLVANE_PD64=" : "KOLVANE_PD=";
        command += quoted(pd);
        command += ' ';
        // Another platform's build has its own copy, beside its module.
        const char *tool = std::getenv("KOLVANE_RENDER_TOOL");
        command += quoted(tool && *tool ? tool : KV_RENDER_TOOL);
        if (pd64) command += " --pd64";
        for (const auto &arg : args) command += ' ' + quoted(arg);
        // Both streams are caught in files inside the test's directory. They are removed again
        // below, once read, so that listing() taken before and after a run differs only by what
        // the tool itself did.
        const fs::path out = dir / ".stdout", err = dir / ".stderr";
        command += " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
        Result result;
        const int status = std::system(command.c_str());
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = contents(out);
        result.err = contents(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // Writes `file` and returns it as read back: integer samples land on their grid.
    sound::File input(const std::string &name, const sound::File &file) const {
        sound::write(dir / name, file);
        auto written = sound::read(dir / name);
        EXPECT_TRUE(written) << "the test's own writer made an unreadable " << name;
        // An unreadable file has already failed the test above; the empty File lets the test run
        // on to its own checks without reading an empty optional.
        return written.value_or(sound::File{});
    }

    // For runs that must succeed. The tool's error text goes into the failure message, and a
    // missing file comes back as an empty File, which is why callers assert the channel count
    // before indexing.
    sound::File output(const std::string &name, const Result &result) const {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        auto file = sound::read(dir / name);
        EXPECT_TRUE(file) << name << " missing or unreadable\n" << result.err;
        return file.value_or(sound::File{});
    }

    // Names only, without descending into subfolders; hidden files count too. Being a set, it
    // compares equal whatever order the directory is read in.
    static std::set<std::string> listing(const fs::path &folder) {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir;
};

// ---- the built-in material

TEST_F(Render, BuiltInMaterialIsFourSecondsOfMonoFloatAt44100) {
    const auto result = render({"-o", (dir / "plain.wav").string()});
    const auto plain = output("plain.wav", result);
    EXPECT_NE(result.out.find("wrote"), std::string::npos) << result.out;
    EXPECT_EQ(plain.container, Container::wave);
    EXPECT_EQ(plain.encoding, Encoding::float32);
    EXPECT_EQ(plain.rate, 44100);
    ASSERT_EQ(plain.channels.size(), 1u);
    // 4 s at 44100 frames a second.
    ASSERT_EQ(plain.frames(), 176400u);
    float peak = 0;
    for (float sample : plain.channels[0]) {
        ASSERT_TRUE(std::isfinite(sample));
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_GT(peak, 0.25f);
    EXPECT_LT(peak, 1.0f);

    // The chain really runs on it: halving is exact in floating point.
    const auto half = output("half.wav", render({"-o", (dir / "half.wav").string(), "*~ 0.5"}));
    ASSERT_EQ(half.channels.size(), 1u);
    Signal expected = plain.channels[0];
    for (auto &sample : expected) sample *= 0.5f;
    EXPECT_TRUE(same_bits(half.channels[0], expected));
}

// ---- channels

TEST_F(Render, EachChannelComesOutAsTheChainGivesItAlone) {
    const int rate = 48000;
    // One and a half seconds, so the 3 Hz gate opens and closes several times within the file.
    const std::size_t frames = 72000;
    const Signal left = sine(frames, rate, 440, 0.8);
    Signal right = scattered(frames, 7);
    for (auto &sample : right) sample *= 0.5f;
    input("stereo.wav", float_wave(rate, {left, right}));
    input("left.wav", float_wave(rate, {left}));
    input("right.wav", float_wave(rate, {right}));

    // Gated at 3 Hz, then low-passed: both objects keep state across blocks.
    const std::vector<std::string> chain = {"kv_chop~ 0.25 <~ osc~ 3", "lop~ 2500"};
    auto run = [&](const std::string &in, const std::string &out) {
        std::vector<std::string> args = {"-i", (dir / in).string(), "-o", (dir / out).string()};
        args.insert(args.end(), chain.begin(), chain.end());
        return output(out, render(args));
    };
    const auto stereo = run("stereo.wav", "stereo-out.wav");
    const auto alone_left = run("left.wav", "left-out.wav");
    const auto alone_right = run("right.wav", "right-out.wav");
    ASSERT_EQ(stereo.channels.size(), 2u);
    ASSERT_EQ(alone_left.channels.size(), 1u);
    ASSERT_EQ(alone_right.channels.size(), 1u);
    EXPECT_TRUE(same_bits(stereo.channels[0], alone_left.channels[0]));
    EXPECT_TRUE(same_bits(stereo.channels[1], alone_right.channels[0]));
    // A tool that merely copied its input would pass the comparisons above; these two checks rule
    // that out.
    EXPECT_FALSE(same_bits(stereo.channels[0], left)) << "the chain left the sound as it was";
    EXPECT_FALSE(same_bits(stereo.channels[1], right)) << "the chain left the sound as it was";
}

// ---- file types, sample formats and rates

// Pd writes integer samples clipped symmetrically, to ±(2^(bits-1) - 1): the
// lowest code, -2^(bits-1), comes out one step higher.
Signal as_pd_writes(Signal signal, Encoding encoding) {
    if (encoding == Encoding::float32) return signal;
    // For 16 bits this is -32767/32768: a sample of -1 is expected back as that, and every higher
    // one as it was. Both constants are exact floats, so the results can be compared by bits.
    const float lowest = encoding == Encoding::pcm16 ? -1.0f + 0x1p-15f : -1.0f + 0x1p-23f;
    for (auto &sample : signal) sample = std::max(sample, lowest);
    return signal;
}

struct FormatCase {
    // Also becomes the last part of the gtest name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    std::string name;
    Container container;
    Encoding encoding;
    int rate;
    int channels;
    std::string output;      // the output's name, whose extension picks its type
    Container written_as;
};

// gtest finds this by its argument type and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.name;
}

class RenderFormats : public Render, public ::testing::WithParamInterface<FormatCase> {};

// kv_chop~ with nothing at its control inlet passes every sample bit for bit,
// so the output must hold the input's samples, in its format and rate.
TEST_P(RenderFormats, OutputKeepsTheInputsSamplesFormatAndRate) {
    const FormatCase &c = GetParam();
    const std::size_t frames = 1000;  // not a whole number of blocks
    sound::File file{.container = c.container, .encoding = c.encoding, .rate = c.rate, .channels = {}};
    for (int k = 0; k < c.channels; k++) {
        // A different seed for each channel, so that swapped or repeated channels would show.
        Signal signal = scattered(frames, 11 + k);
        signal[0] = -1.0f;  // full scale, both ways
        signal[1] = c.encoding == Encoding::float32 ? 1.0f : 2.0f;  // the writer clips it
        file.channels.push_back(signal);
    }
    const std::string in_name = c.container == Container::wave ? "in.wav" : "in.aif";
    // The samples as read back, already clipped and rounded to the format's grid, are what the
    // output is compared with, not the signal made above.
    const auto in = input(in_name, file);
    // The version comes last in the condition, so Pd is asked for it only when the case is a float
    // AIFF.
    if (c.container == Container::aiff && c.encoding == Encoding::float32 && pd_minor() < 52) {
        // Pd 0.51 reads no 32-bit float AIFF: the tool says so and what to use.
        const auto result = render({"-i", (dir / in_name).string(), "-o",
                                    (dir / c.output).string(), "kv_chop~"});
        EXPECT_NE(result.exit_code, 0);
        EXPECT_NE(result.err.find("this Pd cannot read 32-bit float AIFF files such as '" +
                                  (dir / in_name).string() + "'"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("save it as a 32-bit float WAV file"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / c.output));
        return;
    }
    const auto out =
        output(c.output, render({"-i", (dir / in_name).string(), "-o", (dir / c.output).string(),
                                 "kv_chop~"}));
    EXPECT_EQ(out.container, c.written_as);
    EXPECT_EQ(out.encoding, c.encoding);
    EXPECT_EQ(out.rate, c.rate);
    ASSERT_EQ(out.channels.size(), in.channels.size());
    for (std::size_t k = 0; k < in.channels.size(); k++) {
        SCOPED_TRACE("channel " + std::to_string(k));
        EXPECT_TRUE(same_bits(out.channels[k], as_pd_writes(in.channels[k], c.encoding)));
    }
}

// Covers both containers in all three encodings. The last two rows cross over: the container
// follows the output's extension, here also in capitals, while the encoding stays the input's.
const FormatCase format_cases[] = {
    {"wav16_mono_22050", Container::wave, Encoding::pcm16, 22050, 1, "out.wav", Container::wave},
    {"wav24_three_channels_48000", Container::wave, Encoding::pcm24, 48000, 3, "out.wav",
     Container::wave},
    {"wav_float_stereo_96000", Container::wave, Encoding::float32, 96000, 2, "out.wav",
     Container::wave},
    {"aiff16_stereo_44100", Container::aiff, Encoding::pcm16, 44100, 2, "out.aiff",
     Container::aiff},
    {"aiff24_mono_8000", Container::aiff, Encoding::pcm24, 8000, 1, "out.aif", Container::aiff},
    {"aifc_float_mono_44100", Container::aiff, Encoding::float32, 44100, 1, "out.aif",
     Container::aiff},
    {"wav_in_aiff_out", Container::wave, Encoding::pcm24, 44100, 2, "out.AIF", Container::aiff},
    {"aiff_in_wav_out", Container::aiff, Encoding::pcm16, 32000, 1, "out.wav", Container::wave},
};

INSTANTIATE_TEST_SUITE_P(, RenderFormats, ::testing::ValuesIn(format_cases),
                         [](const auto &info) { return info.param.name; });

// Pd's soundfiler would rescale a whole integer file whose peak is above 1;
// the tool clips the samples beyond full scale instead.
TEST_F(Render, IntegerOutputClipsAtFullScaleAndKeepsTheLevel) {
    // One step of the 16-bit grid. Times 4, 0.5 becomes 2 and is clipped to 1 - step; 0.25 becomes
    // 1, which 16 bits cannot hold, and gives 1 - step too; 0.125 gives 0.5 and 3 steps give 12.
    // Scaling the file down by its peak of 2 would instead turn that 0.5 into 0.25, so the quiet
    // samples are what tell the two apart.
    const float step = 1.0f / 32768;
    input("in.wav", {.container = Container::wave, .encoding = Encoding::pcm16, .rate = 44100,
                     .channels = {{0.5f, -0.5f, 0.125f, -0.125f, 0.25f, -0.25f, 0.0f, 3 * step}}});
    const auto out = output("out.wav", render({"-i", (dir / "in.wav").string(), "-o",
                                               (dir / "out.wav").string(), "*~ 4"}));
    ASSERT_EQ(out.channels.size(), 1u);
    EXPECT_TRUE(same_bits(out.channels[0], {1 - step, -1 + step, 0.5f, -0.5f, 1 - step, -1 + step,
                                            0.0f, 12 * step}));
}

// ---- names Pd text would otherwise misread

TEST_F(Render, FileNamesAndObjectTextWithPdPunctuation) {
    // The output gets a folder of its own, so the listing at the end must hold that one file and
    // nothing else.
    fs::create_directory(dir / "out dir");
    const Signal signal = sine(3000, 44100, 300, 0.9);
    // Space, semicolon, dollar sign and comma all have a meaning in Pd's text format: they
    // separate atoms or messages, or stand for an argument.
    const std::string in_name = "in put;$1,x.wav";
    input(in_name, float_wave(44100, {signal}));
    const fs::path out_path = dir / "out dir" / "o,u t$0.wav";
    // Two expressions, two outlets; the chain takes the left one.
    const auto result = render(
        {"-i", (dir / in_name).string(), "-o", out_path.string(), "expr~ $v1*0.5; $v1*2"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto out = sound::read(out_path);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->channels.size(), 1u);
    Signal expected = signal;
    // The right outlet would give twice the input, so half of it shows that the left one was
    // recorded.
    for (auto &sample : expected) sample *= 0.5f;
    EXPECT_TRUE(same_bits(out->channels[0], expected));
    EXPECT_EQ(listing(dir / "out dir"), std::set<std::string>{"o,u t$0.wav"})
        << "a scratch file was left behind";
}

// ---- progress

TEST_F(Render, LongInputsShowProgressInTenthsShortOnesDoNot) {
    const int rate = 8000;
    // 61 s here and 59 s below lie on either side of the length from which the tool reports
    // progress.
    input("long.wav", {.container = Container::wave, .encoding = Encoding::pcm16, .rate = rate,
                       .channels = {sine(61 * rate, rate, 200, 0.5)}});
    const auto long_run =
        render({"-i", (dir / "long.wav").string(), "-o", (dir / "long-out.wav").string(), "kv_chop~"});
    ASSERT_EQ(long_run.exit_code, 0) << long_run.err;
    std::string expected;
    for (int tenth = 1; tenth <= 10; tenth++)
        expected += "kolvane-render: rendering long.wav " + std::to_string(10 * tenth) + "%\n";
    // The whole error stream is compared, so a repeated or missing tenth, or any other message,
    // fails as well.
    EXPECT_EQ(long_run.err, expected);

    input("short.wav", float_wave(rate, {sine(59 * rate, rate, 200, 0.5)}));
    const auto short_run = render(
        {"-i", (dir / "short.wav").string(), "-o", (dir / "short-out.wav").string(), "kv_chop~"});
    ASSERT_EQ(short_run.exit_code, 0) << short_run.err;
    EXPECT_EQ(short_run.err, "");
}

// ---- failures: a message, a non-zero exit, and no file left behind

struct FailureCase {
    std::string name;
    std::vector<std::string> args;  // IN, OUT, TEXT, MISSING, MP3 stand for files of the test
    // Looked for in the error stream alone, each on its own and in no set order.
    std::vector<std::string> said;  // each appears in what the tool prints
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class RenderFailures : public Render, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RenderFailures, ReportNothingWrittenAndTheOldOutputKept) {
    const FailureCase &c = GetParam();
    input("in.wav", float_wave(44100, {sine(2000, 44100, 300, 0.5)}));
    // Each temporary stream is destroyed at the end of its statement, so both files are complete
    // on disk before the tool starts.
    std::ofstream(dir / "out.wav") << "an earlier render";
    std::ofstream(dir / "text.wav") << "not a sound file\n";
    const auto before = listing(dir);

    std::vector<std::string> args;
    for (const auto &arg : c.args) {
        // A placeholder is replaced only where it is the whole argument; options and object text
        // go through as they are. Neither MISSING nor MP3 names a file that exists.
        if (arg == "IN") args.push_back((dir / "in.wav").string());
        else if (arg == "OUT") args.push_back((dir / "out.wav").string());
        else if (arg == "TEXT") args.push_back((dir / "text.wav").string());
        else if (arg == "MISSING") args.push_back((dir / "missing.wav").string());
        else if (arg == "MP3") args.push_back((dir / "out.mp3").string());
        else args.push_back(arg);
    }
    const auto result = render(args);
    EXPECT_NE(result.exit_code, 0);
    for (const auto &text : c.said)
        EXPECT_NE(result.err.find(text), std::string::npos) << "no \"" << text << "\" in:\n"
                                                            << result.err;
    // The names show a scratch file left over or an output deleted; the contents, checked next,
    // show one overwritten under the same name.
    EXPECT_EQ(listing(dir), before) << "files appeared or vanished";
    EXPECT_EQ(contents(dir / "out.wav"), "an earlier render");
}

// The cases fail at different stages: the command line (no output, empty object, unknown
// extension), the input file, the creation of an object, and the connection of one that was
// created but has no signal outlet, as print.
const FailureCase failure_cases[] = {
    {"unknown_object", {"-i", "IN", "-o", "OUT", "lop~ 1000", "kv_nosuch~ 1 2"},
     {"kv_nosuch~ 1 2", "couldn't create"}},
    {"bad_arguments", {"-i", "IN", "-o", "OUT", "kv_chop~ loud"},
     {"bad arguments for message 'kv_chop~'", "couldn't create"}},
    {"unknown_source", {"-i", "IN", "-o", "OUT", "kv_chop~ <~ kv_nosuch~"},
     {"kv_nosuch~", "couldn't create"}},
    {"object_without_signal_outlet", {"-i", "IN", "-o", "OUT", "print"},
     {"(print->tabwrite~) connection failed"}},
    {"unknown_object_on_built_in_material", {"-o", "OUT", "kv_nosuch~"},
     {"kv_nosuch~", "couldn't create"}},
    {"missing_input", {"-i", "MISSING", "-o", "OUT", "kv_chop~"},
     {"missing.wav", "no such file"}},
    {"input_not_a_sound_file", {"-i", "TEXT", "-o", "OUT", "kv_chop~"},
     {"text.wav", "header format"}},
    {"input_is_a_folder", {"-i", "/tmp", "-o", "OUT", "kv_chop~"}, {"/tmp", "not a file"}},
    {"output_of_unknown_type", {"-i", "IN", "-o", "MP3", "kv_chop~"}, {"out.mp3", ".wav"}},
    {"no_output", {"-i", "IN", "kv_chop~"}, {"no output file", "usage"}},
    {"empty_object", {"-i", "IN", "-o", "OUT", "kv_chop~", " "}, {"empty object"}},
};

INSTANTIATE_TEST_SUITE_P(, RenderFailures, ::testing::ValuesIn(failure_cases),
                         [](const auto &info) { return info.param.name; });

}  // namespace
