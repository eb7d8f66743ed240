// Wider vector instructions behind a runtime check. The module is built for
// every x86-64 processor, whose vectors hold four floats (SSE2); a class's
// inner loop is also compiled for AVX2 with FMA, eight floats wide, and each
// block runs the build the processor can execute. Both builds perform the
// same operations with the same roundings: the compiler contracts nothing
// (-ffp-contract=off), so only the width differs, never a value. A loop
// that asks for a fused multiply-add itself must show that the fused
// rounding equals the two separate ones. One thing no build fixes: where
// both operands of a product or a sum are NaN, the processor passes on the
// first one's payload, and which comes first is the compiler's choice.
#pragma once

namespace kv {

// Whether each block runs the AVX2 build. Defined apart from the classes:
// the module asks the processor, the perform-level tests' stand-in host can
// also choose the baseline build on a processor that has both.
bool wide_vectors();

// True when the processor and the operating system support AVX2 and FMA.
// Read from the processor itself (core/processor.cpp) once, when the module
// is loaded; each test is then a load.
bool processor_has_avx2_fma();

// Whether a loop that rounds doubles to float over and over does part of
// that by arithmetic instead of by conversion instructions alone. AMD's Zen
// cores issue every conversion between float and double on one of their
// four vector pipes (the first generation, measured: one vector of two
// lanes a cycle) while the multiplying and adding pipes have room; Intel's
// cores spread conversions over more ports, and their loops stay as they
// were measured there. Both ways give the same bits where a loop uses the
// arithmetic one; the module asks the processor, and the perform-level
// tests' stand-in host can choose either.
bool split_rounding();

// True on AMD's processors, read with the features above.
bool processor_converts_on_one_pipe();

#if defined(__x86_64__) || defined(__i386__)
#define KV_WIDE __attribute__((target("avx2,fma")))
#else
#define KV_WIDE
#endif

namespace detail {
template <auto kernel, class... Args>
KV_WIDE auto run_wide(Args... args) {
    return kernel(args...);
}

template <auto kernel, class... Args>
auto run_baseline(Args... args) {
    return kernel(args...);
}
}  // namespace detail

// Runs `kernel`, a loop declared [[gnu::always_inline]] so that each build
// compiles its own copy, in the widest build the processor supports. A loop
// that differs between the builds gives its baseline form second.
template <auto wide_kernel, auto baseline_kernel = wide_kernel, class... Args>
auto run_widest(Args... args) {
    return wide_vectors() ? detail::run_wide<wide_kernel>(args...)
                          : detail::run_baseline<baseline_kernel>(args...);
}

}  // namespace kv
