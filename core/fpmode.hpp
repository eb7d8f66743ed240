// The floating-point mode every perform routine runs in: subnormal values
// flushed to zero, as inputs and as results, whatever mode the host left.
// Pd on x86 Linux runs its DSP that way; Pd for Windows does so in pd.exe
// but not in pd.com, and a host may not at all. In that mode the library's
// results are the same bits in every host, and a signal dying away never
// crawls through subnormal values, which many processors compute dozens of
// times slower.
//
// x86: MXCSR's flush-to-zero and denormals-are-zero bits. ARM: the FZ bit of
// FPCR (64-bit) or FPSCR (32-bit), which flushes inputs and results alike.
// The mode is read once per perform call and written, and restored after,
// only when the host had not set it already.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace kv {

class FlushToZero {
public:
    FlushToZero() : saved_(read()) {
        if ((saved_ & flush) != flush) write(saved_ | flush);
    }
    ~FlushToZero() {
        if ((saved_ & flush) != flush) write(saved_);
    }
    FlushToZero(const FlushToZero &) = delete;
    FlushToZero &operator=(const FlushToZero &) = delete;

    // Whether the current mode flushes (false where no switch is known).
    static bool active() { return flush != 0 && (read() & flush) == flush; }

private:
#if defined(__x86_64__) || defined(__i386__)
    using Word = unsigned;
    static constexpr Word flush = 0x8040;  // FTZ (bit 15) and DAZ (bit 6)
    static Word read() { return _mm_getcsr(); }
    static void write(Word mode) { _mm_setcsr(mode); }
#elif defined(__aarch64__)
    using Word = std::uint64_t;
    static constexpr Word flush = Word{1} << 24;  // FPCR.FZ
    static Word read() {
        Word mode;
        __asm__ volatile("mrs %0, fpcr" : "=r"(mode));
        return mode;
    }
    static void write(Word mode) { __asm__ volatile("msr fpcr, %0" : : "r"(mode) : "memory"); }
#elif defined(__arm__) && defined(__ARM_FP)
    using Word = std::uint32_t;
    static constexpr Word flush = Word{1} << 24;  // FPSCR.FZ
    static Word read() {
        Word mode;
        __asm__ volatile("vmrs %0, fpscr" : "=r"(mode));
        return mode;
    }
    static void write(Word mode) { __asm__ volatile("vmsr fpscr, %0" : : "r"(mode) : "memory"); }
#else
    // No known switch: the host's mode stays.
    using Word = unsigned;
    static constexpr Word flush = 0;
    static Word read() { return 0; }
    static void write(Word) {}
#endif
    Word saved_;
};

}  // namespace kv
