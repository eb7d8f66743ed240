/*
 * Runs a whole table of cases in one Pd process and checks what came out. run() writes a single
 * patch with a subpatch for each case, plays the inputs from raw sample files, lets Pd work
 * through it offline, then reads the console and the recordings back into a Run. The expect
 * functions compare that Run with the table, mostly bit by bit. A case's position in the table
 * ties everything together: it names the files and receivers and indexes Run::outputs, so the
 * checks need the same vector, in the same order, that run() was given.
 */
#include "tests/host/harness.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace host {
namespace fs = std::filesystem;

namespace {

// Samples a case's subpatch processes per top-level block: more when it is
// oversampled ([block~ N 1 2]), but every capture is read whole, so this only
// sizes the default run length.
int ticks_needed(const Case &c) {
    std::size_t longest = 0;
    for (const auto &input : c.inputs) longest = std::max(longest, input.size());
    for (const auto &output : c.expected) longest = std::max(longest, output.size());
    // Rounds up to whole blocks and adds one: with a tick of 64, 300 samples need 5 blocks and the
    // result is 6.
    int blocks = static_cast<int>((longest + tick - 1) / tick) + 1;
    // A message due before block b needs a run of at least b + 1 blocks, or the host would quit
    // before sending it.
    for (const auto &m : c.messages) blocks = std::max(blocks, m.block + 1);
    return std::max(blocks, c.blocks);
}

// A negative count means the case left it out, and the expected signals give it; an explicit 0
// stays 0.
int outlet_count(const Case &c) {
    return c.outlets >= 0 ? c.outlets : static_cast<int>(c.expected.size());
}

// Signals recorded: one per outlet, or one per channel of each outlet.
int recording_count(const Case &c) {
    return outlet_count(c) * (c.out_channels > 0 ? c.out_channels : 1);
}

// The file holds the bare bytes of the samples with no header or count, so its length alone tells
// how many there are.
void write_floats(const fs::path &file, const Signal &signal) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(signal.data()),
              static_cast<std::streamsize>(signal.size() * sizeof(Sample)));
}

// A file that is missing or empty gives an empty signal, and a partial sample at its end is
// dropped; the size checks in the expect functions are what notice a short recording.
Signal read_floats(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    Signal signal;
    Sample sample;
    while (in.read(reinterpret_cast<char *>(&sample), sizeof sample)) signal.push_back(sample);
    return signal;
}

// The case index keeps equal inlets of different cases apart: case 3, inlet 1 gives kvc3_1.
// top_patch sends to this name and case_subpatch receives on it, so both have to build it here.
std::string receiver(std::size_t index, int inlet) {
    return "kvc" + std::to_string(index) + "_" + std::to_string(inlet);
}

// Builds a patch file line by line, numbering objects per canvas as Pd does.
class Canvas {
public:
    // Returns the number that later connect lines use for this box. Whatever Pd counts as an
    // object has to go through here; one uncounted box would shift every connection made to the
    // boxes after it.
    int add(const std::string &line) {
        lines_ << line << ";\n";
        return count_++;
    }
    void connect(int from, int outlet, int to, int inlet) {
        lines_ << "#X connect " << from << " " << outlet << " " << to << " " << inlet << ";\n";
    }
    // Leaves the count alone, as needed for the canvas header and for a nested subpatch, whose
    // boxes are numbered in their own canvas.
    void raw(const std::string &text) { lines_ << text; }
    std::string str() const { return lines_.str(); }

private:
    std::ostringstream lines_;
    int count_ = 0;
};

std::string case_subpatch(const Case &c, std::size_t index, const fs::path &dir) {
    Canvas sub;
    sub.raw("#N canvas 0 0 600 400 case" + std::to_string(index) + " 0;\n");
    const int object = sub.add("#X obj 10 100 " + c.object);
    // The block~ box needs no connection: it sets the block size and oversampling of the whole
    // canvas it stands in.
    if (!c.block.empty()) sub.add("#X obj 300 10 block~ " + c.block);
    // Each input signal goes to an inlet of the object, or to an inlet of
    // the [snake~ in] that joins an inlet's channels.
    std::vector<std::pair<int, int>> destinations;
    if (c.channels.empty()) {
        // With no channel counts given, input k simply goes to inlet k.
        for (std::size_t k = 0; k < c.inputs.size(); k++)
            destinations.emplace_back(object, static_cast<int>(k));
    } else {
        // The inputs are listed flat, inlet after inlet. With channels {1, 3}, input 0 goes
        // straight to inlet 0, and inputs 1 to 3 go to the three inlets of a snake~ that feeds
        // inlet 1.
        for (std::size_t k = 0; k < c.channels.size(); k++) {
            if (c.channels[k] == 1) {
                destinations.emplace_back(object, static_cast<int>(k));
                continue;
            }
            const int snake = sub.add("#X obj 10 70 snake~ in " + std::to_string(c.channels[k]));
            sub.connect(snake, 0, object, static_cast<int>(k));
            for (int ch = 0; ch < c.channels[k]; ch++) destinations.emplace_back(snake, ch);
        }
    }
    for (std::size_t k = 0; k < c.inputs.size() && k < destinations.size(); k++) {
        // An empty input leaves its inlet unconnected but still uses up its place, so the inputs
        // after it keep their destinations.
        if (c.inputs[k].empty()) continue;
        const fs::path file = dir / ("in_" + std::to_string(index) + "_" + std::to_string(k));
        write_floats(file, c.inputs[k]);
        const int play = sub.add("#X obj 10 40 kvtest_play~ " + file.string());
        sub.connect(play, 0, destinations[k].first, destinations[k].second);
    }
    // One receiver for each inlet, however many messages it gets; a second receiver of the same
    // name would deliver every message twice.
    std::vector<int> receiving;
    for (const auto &m : c.messages)
        if (std::find(receiving.begin(), receiving.end(), m.inlet) == receiving.end())
            receiving.push_back(m.inlet);
    for (int inlet : receiving) {
        const int r = sub.add("#X obj 200 40 r " + receiver(index, inlet));
        sub.connect(r, 0, object, inlet);
    }
    const int per_outlet = c.out_channels > 0 ? c.out_channels : 1;
    for (int k = 0; k < outlet_count(c); k++) {
        int source = object, source_outlet = k;
        for (int ch = 0; ch < per_outlet; ch++) {
            // The snake~ that splits an outlet is made once, at channel 0, and stays the source
            // for the outlet's other channels. Without channels the source remains the object
            // itself, at outlet k.
            if (c.out_channels > 0 && ch == 0) {
                source = sub.add("#X obj 10 170 snake~ out " + std::to_string(c.out_channels));
                sub.connect(object, k, source, 0);
            }
            if (c.out_channels > 0) source_outlet = ch;
            // run() reads the files back by this number: with 3 channels, outlet 1, channel 2 is
            // recording 5.
            const int recording = k * per_outlet + ch;
            const fs::path file =
                dir / ("out_" + std::to_string(index) + "_" + std::to_string(recording));
            const int rec = sub.add("#X obj 10 200 kvtest_rec~ " + file.string());
            sub.connect(source, source_outlet, rec, 0);
        }
    }
    return sub.str();
}

std::string top_patch(const std::vector<Case> &cases, const fs::path &dir) {
    // All cases share one run, so each is recorded for as long as the most demanding one needs.
    int total = 1;
    for (const auto &c : cases) total = std::max(total, ticks_needed(c));

    // Messages grouped by the block before which they arrive, in table order.
    std::map<int, std::vector<std::string>> by_block;
    // The escaped semicolon makes a message box send the rest to a named receiver, so messages
    // reach the subpatches without wires.
    for (std::size_t i = 0; i < cases.size(); i++)
        for (const auto &m : cases[i].messages)
            by_block[m.block].push_back("\\; " + receiver(i, m.inlet) + " " + m.text);

    Canvas top;
    top.raw("#N canvas 0 0 800 600 12;\n");
    const int load = top.add("#X obj 10 10 loadbang");
    // The trigger fires its right outlet first, so the messages for block 0 arrive before the left
    // outlet turns DSP on.
    const int start = top.add("#X obj 10 40 t b b");
    const int dsp_on = top.add("#X msg 10 70 \\; pd dsp 1");
    const int counter = top.add("#X obj 200 10 kvtest_blocks~");
    // ticks_needed puts the total above every message's block, so no message is due at or after
    // the quit.
    const int last = top.add("#X obj 200 40 sel " + std::to_string(total));
    const int quit = top.add("#X msg 200 70 \\; pd quit");
    top.connect(load, 0, start, 0);
    top.connect(start, 0, dsp_on, 0);
    top.connect(counter, 0, last, 0);
    top.connect(last, 0, quit, 0);
    for (const auto &[block, texts] : by_block) {
        int source = start, outlet = 1;  // block 0: right after loading, before DSP starts
        if (block > 0) {
            source = top.add("#X obj 400 10 sel " + std::to_string(block));
            outlet = 0;
            top.connect(counter, 0, source, 0);
        }
        // A trigger fires right to left: its rightmost outlet carries the first message.
        std::string trigger = "#X obj 400 40 t";
        for (std::size_t j = 0; j < texts.size(); j++) trigger += " b";
        const int t = top.add(trigger);
        top.connect(source, outlet, t, 0);
        // Message j hangs on outlet size - 1 - j: of three messages, the first is on outlet 2,
        // which fires first, and the last on outlet 0. This keeps the table order within a block.
        for (std::size_t j = 0; j < texts.size(); j++) {
            const int msg = top.add("#X msg 400 70 " + texts[j]);
            top.connect(t, static_cast<int>(texts.size() - 1 - j), msg, 0);
        }
    }
    for (std::size_t i = 0; i < cases.size(); i++) {
        top.raw(case_subpatch(cases[i], i, dir));
        // The restore line closes the subpatch's canvas and is itself a box of the parent, so it
        // is counted, unlike the text before it.
        top.add("#X restore 10 " + std::to_string(100 + 20 * i) + " pd case" + std::to_string(i));
    }
    return top.str();
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string quoted = "'";
    for (char ch : s) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

}  // namespace

// Blank lines are dropped, so callers that look at the next line mean the next one with text.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The Pd to run: KOLVANE_PD names one of the hosts (scripts/hosts), and
// without it the one found when the tests were configured runs.
std::string pd_command() {
    const char *host = std::getenv("KOLVANE_PD");
    // A variable that is set but empty counts as unset, here and in from_environment.
    return host && *host ? host : KV_PD_EXECUTABLE;
}

// The folders of the module and of the test objects: those of another
// platform's build when the host is that platform's Pd (KOLVANE_MODULE_DIR,
// KOLVANE_TEST_MODULE_DIR), otherwise this build's.
namespace {
std::string from_environment(const char *name, const char *otherwise) {
    const char *value = std::getenv(name);
    return value && *value ? value : otherwise;
}
}  // namespace

// When the scratch directory or the process cannot be made, the failure is reported at once and
// outputs stays empty; the checks on single cases test their index against its size before they
// read it.
Run run(const std::vector<Case> &cases, int rate) {
    Run result;
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kolvane-host-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) {
        ADD_FAILURE() << "no scratch directory";
        return result;
    }
    const fs::path dir = made;
    const fs::path patch = dir / "suite.pd";
    // top_patch also writes the input files into the directory. The stream is a temporary, so the
    // patch is flushed and closed by the end of this statement, before Pd opens it.
    std::ofstream(patch) << top_patch(cases, dir);

    // timeout ends a host that never reaches its quit message, which then shows as a non-zero exit
    // code. Standard error is merged in because the pipe carries standard output only.
    const std::string command =
        "timeout 600 " + shell_quote(pd_command()) +
         " -batch -nosound -noprefs -nrt -stderr -r " + std::to_string(rate) + " -path " +
        shell_quote(from_environment("KOLVANE_MODULE_DIR", KV_MODULE_DIR)) + " -path " +
        shell_quote(from_environment("KOLVANE_TEST_MODULE_DIR", KV_TEST_MODULE_DIR)) +
        " -lib kolvane -lib kvtest -open " +
        shell_quote(patch.string()) + " 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "could not start " << command;
        return result;
    }
    char buffer[4096];
    // The output is read to its end before pclose; closing sooner would leave the host writing
    // into a broken pipe.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.console.append(buffer, got);
    const int status = pclose(pipe);
    // An end by a signal becomes -1, so it cannot pass for a clean exit.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    // Every case gets an entry, even one that records nothing, so that outputs keeps the indices
    // of the table.
    for (std::size_t i = 0; i < cases.size(); i++) {
        std::vector<Signal> outlets;
        for (int k = 0; k < recording_count(cases[i]); k++)
            outlets.push_back(
                read_floats(dir / ("out_" + std::to_string(i) + "_" + std::to_string(k))));
        result.outputs.push_back(outlets);
    }
    // The variable only has to exist for the files to be kept; its value is not looked at.
    if (std::getenv("KV_KEEP_HOST_FILES"))
        std::fprintf(stderr, "host files kept in %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return result;
}

namespace {

// Pd's word that the box on the line before could not be made: "verbose(1):
// ... couldn't create" in Pd 0.53 and older, "error: ... couldn't create" in
// 0.54 and later.
bool couldnt_create(const std::string &line) {
    const std::string tail = "... couldn't create";
    // The length is compared first: for a line shorter than the tail the subtraction would wrap
    // around and compare would throw.
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// A clean exit and the banner once; any other line must be `allowed`, and
// with it the line naming a box that Pd could not create.
void expect_console(const Run &run, bool (*allowed)(const std::string &line)) {
    EXPECT_EQ(run.exit_code, 0) << run.console;
    int banners = 0;
    const auto lines = lines_of(run.console);
    for (std::size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line.rfind("kOlvAne 0.03b ", 0) == 0) {
            banners++;
            continue;
        }
        // Pd names the box on one line and refuses it on the next, so the naming line is judged by
        // the line after it. Where no line is allowed, both are reported.
        const bool names_refused_box = i + 1 < lines.size() && couldnt_create(lines[i + 1]);
        if (!allowed(line) && !(names_refused_box && allowed(lines[i + 1])))
            ADD_FAILURE() << "unexpected console line: " << line;
    }
    // No banner fails as much as two do.
    EXPECT_EQ(banners, 1) << run.console;
}

bool no_line(const std::string &) {
    return false;
}

bool host_error(const std::string &line) {
    return line.rfind("error: ", 0) == 0 || line.rfind("verbose(", 0) == 0;
}

}  // namespace

std::vector<std::string> refused_boxes(const std::string &console) {
    std::vector<std::string> boxes;
    const auto lines = lines_of(console);
    // Written as i + 1 < size because size - 1 would wrap around for an empty console.
    for (std::size_t i = 0; i + 1 < lines.size(); i++) {
        if (!couldnt_create(lines[i + 1])) continue;
        std::string box = lines[i];
        // Drops the prefix up to and including "): ". In "verbose(1): foo" that is found at 9, so
        // 12 characters go and "foo" is left.
        if (box.rfind("verbose(", 0) == 0) box.erase(0, box.find("): ") + 3);
        // Pd 0.51 prints the box's text after a space.
        if (box.rfind(' ', 0) == 0) box.erase(0, 1);
        boxes.push_back(box);
    }
    return boxes;
}

void expect_clean_console(const Run &run) {
    expect_console(run, no_line);
}

void expect_only_host_errors(const Run &run) {
    expect_console(run, host_error);
}

void expect_same_as(const std::vector<Case> &cases, const Run &run, std::size_t index) {
    const Case &c = cases.at(index);
    if (c.same_as.empty()) return;
    // The first case of that name is taken, so a name used as a reference should be unique in the
    // table.
    const auto other = std::find_if(cases.begin(), cases.end(),
                                    [&c](const Case &o) { return o.name == c.same_as; });
    ASSERT_NE(other, cases.end()) << "no case named " << c.same_as;
    const auto other_index = static_cast<std::size_t>(other - cases.begin());
    // Checks the larger of the two indices, which covers both cases before either is read.
    ASSERT_LT(std::max(index, other_index), run.outputs.size()) << "the suite did not run";
    const auto &mine = run.outputs[index], &theirs = run.outputs[other_index];
    ASSERT_EQ(mine.size(), theirs.size()) << "not as many outlets recorded as " << c.same_as;
    for (std::size_t k = 0; k < mine.size(); k++) {
        SCOPED_TRACE("outlet " + std::to_string(k) + ", against " + c.same_as);
        ASSERT_EQ(mine[k].size(), theirs[k].size());
        // Without this, two empty recordings would agree and the comparison would pass with
        // nothing compared.
        ASSERT_GT(mine[k].size(), c.same_from) << "nothing recorded to compare";
        int mismatches = 0;
        // Bits are compared, not values, so 0 and -0 differ while identical NaNs agree. Every
        // mismatch is counted, but only the first eight are printed.
        for (std::size_t i = c.same_from; i < mine[k].size(); i++)
            if (std::bit_cast<SampleBits>(mine[k][i]) != std::bit_cast<SampleBits>(theirs[k][i]) &&
                mismatches++ < 8)
                ADD_FAILURE() << "sample " << i << ": " << mine[k][i] << ", there "
                              << theirs[k][i];
        EXPECT_EQ(mismatches, 0);
    }
}

void expect_channels_as(const std::vector<Case> &cases, const Run &run, std::size_t index) {
    const Case &c = cases.at(index);
    if (c.channels_as.empty()) return;
    // The recordings are indexed by out_channels below, so the list has to name exactly one case
    // for each channel.
    ASSERT_EQ(static_cast<int>(c.channels_as.size()), c.out_channels)
        << "one mono case per recorded channel";
    ASSERT_LT(index, run.outputs.size()) << "the suite did not run";
    const auto &mine = run.outputs[index];
    for (std::size_t ch = 0; ch < c.channels_as.size(); ch++) {
        const auto other = std::find_if(cases.begin(), cases.end(), [&](const Case &o) {
            return o.name == c.channels_as[ch];
        });
        ASSERT_NE(other, cases.end()) << "no case named " << c.channels_as[ch];
        const auto &theirs = run.outputs.at(static_cast<std::size_t>(other - cases.begin()));
        // Channel ch of each outlet must equal the same outlet of that channel's mono case.
        for (int k = 0; k < outlet_count(c); k++) {
            SCOPED_TRACE("outlet " + std::to_string(k) + ", channel " + std::to_string(ch) +
                         ", against " + c.channels_as[ch]);
            // Recordings lie outlet after outlet: with 2 channels, outlet 1, channel 0 is number
            // 2.
            const Signal &got = mine.at(static_cast<std::size_t>(k * c.out_channels) + ch);
            const Signal &want = theirs.at(static_cast<std::size_t>(k));
            ASSERT_EQ(got.size(), want.size());
            ASSERT_GT(got.size(), 0u) << "nothing recorded to compare";
            int mismatches = 0;
            for (std::size_t i = 0; i < got.size(); i++)
                if (std::bit_cast<SampleBits>(got[i]) != std::bit_cast<SampleBits>(want[i]) &&
                    mismatches++ < 8)
                    ADD_FAILURE() << "sample " << i << ": " << got[i] << ", mono " << want[i];
            EXPECT_EQ(mismatches, 0);
        }
    }
}

void expect_case(const Case &c, const Run &run, std::size_t index) {
    ASSERT_LT(index, run.outputs.size()) << "the suite did not run";
    const auto &outlets = run.outputs[index];
    SCOPED_TRACE("[" + c.object + "]");
    for (std::size_t k = 0; k < c.expected.size(); k++) {
        SCOPED_TRACE("outlet " + std::to_string(k));
        const Signal &expected = c.expected[k];
        // A recording may be longer than the expected signal, since it lasts for the whole run;
        // the samples past the expected ones are not compared.
        ASSERT_GE(outlets[k].size(), expected.size()) << "too few samples captured";
        int mismatches = 0;
        for (std::size_t i = 0; i < expected.size(); i++) {
            const auto got = std::bit_cast<SampleBits>(outlets[k][i]);
            const auto want = std::bit_cast<SampleBits>(expected[i]);
            if (got != want && mismatches++ < 8)
                ADD_FAILURE() << "sample " << i << ": " << outlets[k][i] << " (0x" << std::hex
                              << got << "), expected " << expected[i] << " (0x" << want << ")"
                              << std::dec;
        }
        EXPECT_EQ(mismatches, 0);
    }
    // Differing samples do not keep the case's own check from running, but a recording that is too
    // short returns before it.
    if (c.check) c.check(outlets);
}

// Holds each value for one tick, so two values give 2 * tick samples.
Signal blocks_of(const std::vector<Sample> &values) {
    Signal signal;
    for (Sample value : values) signal.insert(signal.end(), tick, value);
    return signal;
}

std::string text(Sample value) {
    char buffer[32];
    // Nine significant digits bring a float back exactly when read again, and seventeen do so for
    // a double.
    std::snprintf(buffer, sizeof buffer, sizeof(Sample) == 4 ? "%.9g" : "%.17g",
                  static_cast<double>(value));
    return buffer;
}

// Only a build with float samples compares the figure, since a double model need not round to the
// same bits. The model's value is returned either way, even after a mismatch.
Sample float_figure(float figure, Sample model) {
    if (sizeof(Sample) == 4) {
        EXPECT_EQ(std::bit_cast<SampleBits>(static_cast<Sample>(figure)),
                  std::bit_cast<SampleBits>(model))
            << "the model gives " << model << " where the float figure is " << figure;
    }
    return model;
}

std::string test_name(const std::string &name) {
    std::string safe;
    // Anything but letters and digits turns into an underscore, so "0.5 on" gives "0_5_on", and
    // names that differ only in punctuation become equal. The cast matters because isalnum is
    // undefined for negative char values.
    for (char ch : name) safe += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return safe;
}

}  // namespace host
