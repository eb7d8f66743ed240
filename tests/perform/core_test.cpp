// The library entry, the registration pattern every class follows, and the
// shared conversions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/convert.hpp"
#include "core/vectors.hpp"
#include "tests/perform/stub_host.hpp"

namespace {

using stub::library;

// Every signal class in the order the library registers it, with its alias
// and the selectors it adds after "dsp": first the class's own, then "clear"
// on every class that keeps signal state.
struct Registered {
    const char *name;
    // Null when the class has no second name.
    const char *alias;
    // Listed in the order of registration, because the call log is compared entry by entry.
    std::vector<std::string> extra_selectors;
};

const std::vector<Registered> registration_order = {
    {"kv_chop~", "kv.chop~", {}},
    {"kv_decimate~", nullptr, {"continuous"}},
    {"kv_diode~", nullptr, {}},
    {"kv_foldback~", nullptr, {}},
    {"kv_foldover~", nullptr, {}},
    {"kv_freqdiv~", nullptr, {"clear"}},
    {"kv_freqshift~", nullptr, {"clean", "clear"}},
    {"kv_harmgen~", nullptr, {"clear"}},
    {"kv_rectify~", nullptr, {}},
    {"kv_round~", nullptr, {}},
    {"kv_saturate~", nullptr, {"sigmoid"}},
    {"kv_sieve~", nullptr, {"clear"}},
    {"kv_split~", nullptr, {}},
    {"kv_ustep~", nullptr, {}},
    {"kv_vowel~", nullptr, {"formant_filter", "clear"}},
};

// The classes of the table that this build registers, in table order.
std::vector<const Registered *> present() {
    // The pointers stay valid because the table is a constant with static storage and is never
    // resized.
    std::vector<const Registered *> found;
    // A class the library lacks is skipped, not reported, so the tests also hold for a build with
    // only some of the classes. The reverse case, a registered class with no row here, fails in
    // the comparison of names.
    for (const auto &entry : registration_order)
        if (library().find(entry.name)) found.push_back(&entry);
    return found;
}

TEST(Library, RegistersTheLibraryClassFirstThenTheSignalClassesInOrder) {
    const auto &classes = library().classes;
    ASSERT_FALSE(classes.empty());
    EXPECT_EQ(classes[0].name, "kOlvAne");
    std::vector<std::string> expected{"kOlvAne"};
    for (const auto *entry : present()) expected.push_back(entry->name);
    std::vector<std::string> actual;
    for (const auto &c : classes) actual.push_back(c.name);
    EXPECT_EQ(actual, expected) << "a class outside the table, or out of order";
    // Without this, a library with no signal class at all would pass, as both lists would hold
    // just "kOlvAne".
    EXPECT_GE(actual.size(), 2u);
}

// Rebuilds the whole expected call log from the table and compares it in one go, so an extra,
// absent or swapped call fails. For kv_chop~ the row expands to class_new, class_addcreator
// kv.chop~, class_domainsignalin and class_addmethod dsp. For kv_vowel~ there is no creator line,
// and formant_filter and clear follow dsp.
TEST(Library, EachClassRegistersInThePatternOrder) {
    std::vector<std::string> expected{"class_new kOlvAne", "class_addcreator kolvane"};
    for (const auto *entry : present()) {
        const std::string name = entry->name;
        expected.push_back("class_new " + name);
        if (entry->alias) expected.push_back(std::string("class_addcreator ") + entry->alias);
        expected.push_back("class_domainsignalin " + name);
        expected.push_back("class_addmethod " + name + " dsp");
        for (const auto &selector : entry->extra_selectors)
            expected.push_back("class_addmethod " + name + " " + selector);
    }
    // The banner is posted last, once every class is registered.
    expected.push_back("post");
    EXPECT_EQ(library().calls, expected);
}

TEST(Library, PostsOneBannerLineWithoutAPercentSign) {
    ASSERT_EQ(library().posts.size(), 1u);
    const std::string &banner = library().posts[0];
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(banner.rfind("kOlvAne 0.03b ", 0), 0u) << banner;
    // Pd's post() takes a printf format, where a percent sign would begin a conversion. It also
    // ends the line itself, so the text needs no newline.
    EXPECT_EQ(banner.find('%'), std::string::npos);
    EXPECT_EQ(banner.find('\n'), std::string::npos);
    EXPECT_GT(banner.size(), std::string("kOlvAne 0.03b ").size());
}

// A host with multichannel signals sees every signal class flagged for them;
// an older host, which knows no such flag, sees none flagged.
TEST(Library, EverySignalClassHasTheSkeletonItsTableRowSays) {
    const int signal_flags = stub::multichannel_host() ? stub::class_multichannel : CLASS_DEFAULT;
    for (const auto &c : library().classes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.flags, c.name == "kOlvAne" ? CLASS_DEFAULT : signal_flags);
        // The library class has no signal inlet and no "dsp" method, so the checks below do not
        // apply to it.
        if (c.name == "kOlvAne") continue;
        // The object header comes first in the struct, so the scalar of the main inlet cannot lie
        // at offset 0. The next check makes sure the whole t_float, not just its first byte, lies
        // inside the object.
        EXPECT_GT(c.main_signal_offset, 0);
        EXPECT_LE(c.main_signal_offset + static_cast<int>(sizeof(t_float)),
                  static_cast<int>(c.size));
        const stub::Method *dsp = c.method("dsp");
        ASSERT_NE(dsp, nullptr);
        // A_CANT keeps a patch from sending "dsp" as an ordinary message. Pd calls the method
        // itself, with arguments no message could carry.
        EXPECT_EQ(dsp->arg_types, std::vector<t_atomtype>{A_CANT});
    }
}

TEST(Library, TheLibraryClassMakesAnObjectThatDoesNothing) {
    const stub::ClassInfo *c = library().find("kOlvAne");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->arg_types.empty());
    EXPECT_TRUE(c->methods.empty());
    EXPECT_EQ(c->free_routine, nullptr);
    EXPECT_EQ(c->size, sizeof(t_object));
    // Typed in lowercase, the module's file name, the box makes the same object.
    for (const char *name : {"kOlvAne", "kolvane"}) {
        SCOPED_TRACE(name);
        stub::Object object(name);
        ASSERT_TRUE(object.created());
        EXPECT_EQ(object.info().name, "kOlvAne");
        EXPECT_TRUE(object.inlets().empty());
        EXPECT_EQ(object.signal_outlets(), 0);
    }
}

// The module reads the processor's features with cpuid itself; where the
// compiler's runtime has its own table of them (GCC's libgcc), both agree.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
TEST(Processor, FeaturesAgreeWithTheCompilersRuntime) {
    __builtin_cpu_init();
    EXPECT_EQ(kv::processor_has_avx2_fma(),
              __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
    EXPECT_EQ(kv::processor_converts_on_one_pipe(), __builtin_cpu_is("amd") != 0);
}
#endif

TEST(Convert, ZeroMeansDefault) {
    const t_float nan = std::numeric_limits<t_float>::quiet_NaN();
    struct Case {
        t_float arg, fallback, expected;
    };
    // Both zeros and NaN select the fallback, and the result is the fallback's own bits: -0 with a
    // fallback of 0 gives +0. The value 1e-45f is a subnormal, yet it is not zero and must come
    // through, so the test for zero may not round tiny values away.
    const Case cases[] = {
        {0.0f, 0.5f, 0.5f},   {-0.0f, 0.5f, 0.5f},  {nan, 0.5f, 0.5f},
        {0.25f, 0.5f, 0.25f}, {-3.0f, 0.5f, -3.0f}, {1e-45f, 0.5f, 1e-45f},
        {-0.0f, 0.0f, 0.0f},  {nan, 0.0f, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(stub::describe(c.arg));
        EXPECT_EQ(stub::bits(kv::arg_or_default(c.arg, c.fallback)), stub::bits(c.expected));
    }
}

TEST(Convert, TruncationTowardZeroIsDefinedEverywhere) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::int32_t expected;
    };
    // A plain cast from double to a 32-bit integer is undefined for NaN and for values whose
    // truncation does not fit, so these rows pin the results: NaN gives 0, the rest hold at the
    // nearest end. Truncation comes before the range check: 2147483647.9 and -2147483648.9 still
    // fit, while 2147483648.0 and -2147483649.0 saturate. The minimum is written as -2147483647 -
    // 1 because 2147483648 alone does not fit a 32-bit int.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {-0.9, 0},
        {6.999999999, 6},
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {2147483648.0, 2147483647},
        {1e300, 2147483647},
        {inf, 2147483647},
        {-2147483648.0, -2147483647 - 1},
        {-2147483648.9, -2147483647 - 1},
        {-2147483649.0, -2147483647 - 1},
        {-inf, -2147483647 - 1},
        {std::nan(""), 0},
        {-std::nan(""), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(kv::to_int32(c.value), c.expected);
    }
}

}  // namespace
