// What the library asks of the running host, and the descriptor fields that
// only a multichannel host has.

#include "core/multichannel.hpp"

#include <cstring>

#include "core/skeleton.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
// Pd 0.54's function for an outlet's channel count. Declared weak: the module
// loads into a host that lacks it (where it resolves to null) as into one
// that has it. The header of 0.54 and later declares it too, identically.
extern "C" void signal_setmultiout(t_signal **sig, int nchans) __attribute__((weak));
#endif

namespace kv {

namespace {

// Pd 0.54's class flag for objects that take multichannel signals.
constexpr int class_multichannel = 0x10;

// The start of Pd 0.54's signal descriptor. The fields up to the sample
// rate are those of every older Pd too; the channel count comes next, where
// older hosts keep another field (the reference count in 0.53), so it is
// read only on a host that has it.
struct MultichannelSignal {
    int s_length;  // samples per channel; s_n in older hosts
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
};

static_assert(offsetof(MultichannelSignal, s_length) == offsetof(t_signal, s_n) &&
                  offsetof(MultichannelSignal, s_vec) == offsetof(t_signal, s_vec) &&
                  offsetof(MultichannelSignal, s_sr) == offsetof(t_signal, s_sr),
              "the fields every Pd shares lie where the host's header has them");

#ifdef CLASS_MULTICHANNEL
// Built against the header of a multichannel Pd: it must agree.
static_assert(class_multichannel == CLASS_MULTICHANNEL);
static_assert(offsetof(MultichannelSignal, s_nchans) == offsetof(t_signal, s_nchans));
#endif

using SetMultiout = void (*)(t_signal **, int);

// The host's signal_setmultiout, or null where the host has none. On ELF
// systems through the weak reference; on Windows, which has none, looked up
// by name in pd.dll, the library that holds all of Pd's functions there, or
// in the program itself where it holds them (a host built as one program).
SetMultiout host_setmultiout() {
#if defined(_WIN32)
    HMODULE pd = GetModuleHandleA("pd.dll");
    if (!pd) pd = GetModuleHandleA(nullptr);
    if (!pd) return nullptr;
    // Through void (*)(void), which converts to any function type unwarned.
    return reinterpret_cast<SetMultiout>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(pd, "signal_setmultiout")));
#else
    return &signal_setmultiout;
#endif
}

// Set once, at load.
SetMultiout setmultiout = nullptr;

}  // namespace

void find_host_features() {
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    const bool recent = major > 0 || minor >= 54;
    setmultiout = recent ? host_setmultiout() : nullptr;
}

bool multichannel_host() {
    return setmultiout != nullptr;
}

int signal_class_flags() {
    return multichannel_host() ? CLASS_DEFAULT | class_multichannel : CLASS_DEFAULT;
}

int channel_count(const t_signal *signal) {
    if (!multichannel_host()) return 1;
    // Read as bytes: the host's object is its own descriptor type, not the
    // header's nor the one above.
    int count;
    std::memcpy(&count, reinterpret_cast<const char *>(signal) + offsetof(MultichannelSignal, s_nchans),
                sizeof count);
    return count > 1 ? count : 1;
}

void set_channels(t_signal **slot, int count) {
    if (setmultiout) setmultiout(slot, count);
}

void report_no_memory(void *object, int channels) {
    pd_error(object, "%s: no memory for %d channels, the object is silent",
             class_getname(*static_cast<t_pd *>(object)), channels);
}

namespace detail {

t_int *zero_perform(t_int *w) {
    t_sample *out = reinterpret_cast<t_sample *>(w[1]);
    const int n = static_cast<int>(w[2]);
    for (int i = 0; i < n; i++) out[i] = 0;
    return w + 3;
}

}  // namespace detail

}  // namespace kv
