// The host's interface for loadable modules, as every class file sees it, and
// what the library needs to know about the host's sample type.
//
// One source serves both of Pd's float sizes: built with PD_FLOATSIZE=64,
// t_float and t_sample are double (pd64), otherwise float (pd). Every value
// the library holds or rounds "as a float" is a t_sample of the build, every
// double stays a double, so in pd64 the roundings to float disappear and
// the rest of the arithmetic is the same.
#pragma once

#include <climits>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <m_pd.h>

namespace kv {

// The host's float size in bits, 32 or 64: it names the module's build and
// nothing else in a class should depend on it.
inline constexpr int sample_bits = PD_FLOATSIZE;
static_assert(sizeof(t_float) == sizeof(t_sample) && sizeof(t_sample) * CHAR_BIT == sample_bits,
              "t_float and t_sample are both PD_FLOATSIZE bits wide");
static_assert(sample_bits == 32 || sample_bits == 64);
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<t_sample>::is_iec559);

// The significant bits of a sample: 24 for a float, 53 for a double.
inline constexpr int sample_digits = std::numeric_limits<t_sample>::digits;

// An unsigned integer as wide as a sample, for code that moves samples'
// bits around without reading them (a select by mask).
using sample_word = std::conditional_t<sample_bits == 32, std::uint32_t, std::uint64_t>;

// Whether the product of two samples is exact in double (24 + 24 bits of a
// float fit in 53, 53 + 53 do not). Where it is, a fused multiply-add gives
// the same bits as a product and a sum rounded apart, and a build may use it.
inline constexpr bool sample_products_exact =
    2 * std::numeric_limits<t_sample>::digits <= std::numeric_limits<double>::digits;

// The smallest normal sample: x86 Pd runs with flush-to-zero, so results
// below it come out as zeros.
inline constexpr t_sample smallest_normal = std::numeric_limits<t_sample>::min();

}  // namespace kv
