// The module of the other float size, loaded by mistake: the 64-bit module
// under the name pd looks for, or the 32-bit one under pd64's. The host
// refuses the library's classes; the library then says once which module
// this Pd needs, registers nothing more, and no object box can crash Pd.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/harness.hpp"

namespace {
namespace fs = std::filesystem;

// Every name the library registers: a Pd that took any of them from a
// refused class would crash creating it.
const std::vector<std::string> names = {
    "kOlvAne",      "kolvane",     "kv_chop~",      "kv.chop~",    "kv_decimate~", "kv_diode~",
    "kv_foldback~", "kv_foldover~", "kv_freqdiv~", "kv_freqshift~", "kv_harmgen~", "kv_rectify~",
    "kv_round~",    "kv_saturate~", "kv_sieve~",   "kv_split~",     "kv_ustep~",   "kv_vowel~"};

TEST(WrongFloatSize, TheHostRefusesTheLibraryAndNothingCrashes) {
    const bool pd64 = sizeof(host::Sample) == 8;
    // The other build's module, under this Pd's own name for the library.
    const fs::path other = pd64 ? KV_MODULE_32 : KV_MODULE_64;
    const std::string own_name = pd64 ? KV_MODULE_64_NAME : KV_MODULE_32_NAME;
    char pattern[] = "/tmp/kolvane-refusal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    fs::copy_file(other, dir / own_name);
    {
        std::ofstream patch(dir / "every.pd");
        patch << "#N canvas 0 0 600 400 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n"
                 "#X connect 0 0 1 0;\n";
        for (const auto &name : names) patch << "#X obj 10 70 " << name << ";\n";
    }
    // Pd looks in the current folder first: run it in the scratch one.
    const std::string command = "cd '" + dir.string() + "' && timeout 60 '" + host::pd_command() +
                                "' -batch -nosound -noprefs -stderr -path '" + dir.string() +
                                "' -lib kolvane -open '" + (dir / "every.pd").string() + "' 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string console;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        console.append(buffer, got);
    const int status = pclose(pipe);
    fs::remove_all(dir);

    ASSERT_TRUE(WIFEXITED(status)) << "Pd did not exit by itself:\n" << console;
    EXPECT_EQ(WEXITSTATUS(status), 0) << console;
    const std::string needs =
        pd64 ? "kOlvAne: this module is the library's 32-bit-float build and this Pd computes in "
               "64-bit floats: it needs the 64-bit-float build, " KV_MODULE_64_NAME
             : "kOlvAne: this module is the library's 64-bit-float build and this Pd computes in "
               "32-bit floats: it needs the 32-bit-float build, " KV_MODULE_32_NAME;
    int ours = 0, refusals = 0;
    for (const auto &line : host::lines_of(console)) {
        if (line.find("kOlvAne 0.03b") != std::string::npos)
            ADD_FAILURE() << "a refused library posts no banner: " << line;
        if (line.find(needs) != std::string::npos) ours++;
        if (line.find("refusing to load") != std::string::npos) refusals++;
    }
    EXPECT_EQ(ours, 1) << "the library's one line, saying which module this Pd needs:\n" << console;
    EXPECT_EQ(refusals, 1) << "Pd refuses the library class, and nothing more is offered to it:\n"
                           << console;
    // Pd could create none of the boxes, and says so for each.
    const auto refused = host::refused_boxes(console);
    EXPECT_EQ(refused, names) << console;
}

}  // namespace
