// The antialias mode at perform level: the shared machinery, and the
// figures each class that has the mode must reach.

#include <gtest/gtest.h>

#include "tests/alias.hpp"
#include "tests/perform/checks.hpp"

namespace {

using stub::Signal;

Signal shaped(const std::string &name, const std::vector<t_float> &args, bool on,
              const Signal &in, t_float sr = 44100, int n = 64) {
    stub::Object object(name, args);
    if (on) object.message("antialias", {stub::float_atom(1)});
    return stub::run(object, {stub::padded(in, static_cast<std::size_t>(n))}, n,
                     stub::Layout::separate(), sr)
        .at(0);
}

// The table at 44.1 kHz: the alias of each object with the mode on,
// at most; and the plain object's, as the measurement's own check.
struct Figure {
    const char *what;
    const char *name;
    std::vector<t_float> args;
    double f0;
    double plain;  // the plain object's alias, to 0.5 dB
    double most;   // the mode's, at most
};
const Figure figures[] = {
    {"saturate 0.5", "kv_saturate~", {0.5f}, 4987, -27.1, -80},
    {"hard clip", "kv_saturate~", {}, 4987, -25.4, -70},
};

TEST(Antialias, MeetsTheAliasTable) {
    for (const auto &f : figures) {
        SCOPED_TRACE(f.what);
        const Signal in = alias::sine(f.f0, 44100);
        EXPECT_NEAR(alias::alias_db(shaped(f.name, f.args, false, in), f.f0, 44100), f.plain, 0.5);
        EXPECT_LE(alias::alias_db(shaped(f.name, f.args, true, in), f.f0, 44100), f.most);
    }
}

}  // namespace
