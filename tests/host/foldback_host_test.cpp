// kv_foldback~ in the real host.

#include "tests/host/harness.hpp"

namespace {

using host::blocks_of;

// The samples lie below, on, between and above the default bounds. 3 and 4 are so far out that
// their mirror images reach or pass the opposite bound.
const host::Signal fold_input = {-1.5f, -1.0f, 0.5f, 1.0f, 1.25f, 3.0f, 4.0f};
// A sample is mirrored once at the bound it passes: 1.25 becomes 2 - 1.25 = 0.75. The image is not
// folded again, so 4 becomes 2 - 4 = -2 and stays below the lower bound.
const host::Signal default_folds = {-0.5f, -1.0f, 0.5f, 1.0f, 0.75f, -1.0f, -2.0f};

const std::vector<host::Case> &foldback_cases() {
    // Built on the first call from copies of the signals above, so that call must not come before
    // they are constructed.
    static const std::vector<host::Case> cases = {
        {.name = "no arguments fold at minus one and one",
         .object = "kv_foldback~",
         .inputs = {fold_input},
         .expected = {default_folds}},
        {.name = "creation arguments 0 give the default bounds",
         .object = "kv_foldback~ 0 0",
         .inputs = {fold_input},
         .expected = {default_folds}},
        {.name = "creation arguments minus zero give the default bounds",
         .object = "kv_foldback~ -0 -0",
         .inputs = {fold_input},
         .expected = {default_folds}},
        {.name = "one creation argument sets the lower bound",
         .object = "kv_foldback~ -0.5",
         .inputs = {{-0.75f, 1.5f}},
         .expected = {{-0.25f, 0.5f}}},
        {.name = "swapped bounds are not reordered",
         .object = "kv_foldback~ 1 -1",
         .inputs = {{0.5f, -1.5f, 1.0f, 1.25f}},
         .expected = {{1.5f, 3.5f, -3.0f, -3.25f}}},
        {.name = "bound inlets take effect from the next block",
         .object = "kv_foldback~",
         .inputs = {blocks_of({1.5f, 1.5f, 1.5f, 1.5f})},
         .messages = {{1, 2, "1.25"}, {2, 2, "0"}, {3, 1, "2"}},
         .expected = {blocks_of({0.5f, 1.0f, -1.5f, 2.5f})}},
        {.name = "a float at the left inlet is the input when no signal is connected",
         .object = "kv_foldback~",
         .inputs = {{}},
         .messages = {{0, 0, "1.25"}},
         .expected = {host::Signal(4, 0.75f)}},
        // s - 2(s - L) in double, rounded once; float arithmetic gives 1.0999999.
        {.name = "the mirror image rounds once",
         .object = "kv_foldback~ -0.95",
         .inputs = {{-3.0f}},
         .expected = {{host::float_figure(1.10000002f, [] {
             // The bound is first rounded to the host's sample type, then widened, so the formula
             // below works in double on a rounded bound. With 32-bit samples it is about
             // -0.949999988.
             const double lower = host::Sample(-0.95);
             return static_cast<host::Sample>(-3.0 - 2.0 * (-3.0 - lower));
         }())}}},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(FoldbackHost, foldback_cases)
