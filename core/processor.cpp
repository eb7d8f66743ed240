// What the processor can do, asked of the processor itself with the cpuid
// instruction (and xgetbv, for what the operating system saves on a task
// switch), once, when the module is loaded. Not through the compiler's
// __builtin_cpu_supports: that reads a table the compiler's runtime fills
// in (libgcc's __cpu_model), which not every toolchain links; a module for
// macOS, whose Pd symbols are looked up at load time, would not even fail
// to link without it, and would read the wrong memory instead.

#include "core/vectors.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kv {
namespace {

struct Features {
    bool avx2_fma = false;
    bool amd = false;
};

#if defined(__x86_64__) || defined(__i386__)
// The processor state the operating system saves and restores (XCR0):
// bit 1 the SSE registers, bit 2 the upper halves of the AVX ones. Only
// readable where the processor says the system has enabled xgetbv.
unsigned long long saved_state() {
    unsigned int low = 0;
    unsigned int high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

Features read_features() {
    Features found;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return found;
    const unsigned int highest_leaf = eax;
    found.amd = ebx == signature_AMD_ebx && edx == signature_AMD_edx && ecx == signature_AMD_ecx;
    if (highest_leaf < 7) return found;

    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    const bool fma = (ecx & bit_FMA) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    const bool os_saves = (ecx & bit_OSXSAVE) != 0;
    constexpr unsigned long long sse_and_avx_state = 0x6;
    if (!fma || !avx || !os_saves || (saved_state() & sse_and_avx_state) != sse_and_avx_state) {
        return found;
    }
    __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
    found.avx2_fma = (ebx & bit_AVX2) != 0;
    return found;
}
#else
Features read_features() {
    return {};
}
#endif

// Read while the module loads, before any object runs a block.
const Features features = read_features();

}  // namespace

bool processor_has_avx2_fma() {
    return features.avx2_fma;
}

bool processor_converts_on_one_pipe() {
    return features.amd;
}

}  // namespace kv
