// kv_decimate~ in the real host.

#include "tests/host/harness.hpp"

namespace {

using host::Signal;

// `block` (padded with zeros to a whole block of `size`) played `count` times.
Signal blocks(Signal block, std::size_t count, std::size_t size = host::tick) {
    block.resize(size, 0.0f);
    Signal out;
    for (std::size_t b = 0; b < count; b++) out.insert(out.end(), block.begin(), block.end());
    return out;
}

// One block at rate 0.5 and 8 steps per unit whose input starts 0.3, 0.3,
// 0.7, -0.2, -0.7, 0.9 and then is silent: the odd samples are the sampling
// points, the first of every block is 0.
const Signal half_rate_in = {0.3f, 0.3f, 0.7f, -0.2f, -0.7f, 0.9f};
const Signal half_rate_out = {0, 0.25f, 0.25f, -0.125f, -0.125f, 0.875f, 0.875f};

// A block of `value` whose first `silent` samples are 0.
Signal held_after(std::size_t silent, float value, std::size_t size = host::tick) {
    Signal out(size, value);
    std::fill_n(out.begin(), silent, 0.0f);
    return out;
}

const std::vector<host::Case> &decimate_cases() {
    static const std::vector<host::Case> cases = {
        {.name = "half rate starts every block afresh",
         .object = "kv_decimate~ 0.5 4",
         .inputs = {blocks(half_rate_in, 3)},
         .expected = {blocks(half_rate_out, 3)}},
        {.name = "rate 1 truncates toward zero on both sides",
         .object = "kv_decimate~ 1 4",
         .inputs = {{0.1f, 0.12f, 0.13f, -0.12f, -0.13f, 0.99f, 1.0f}},
         .expected = {{0, 0, 0.125f, 0, -0.125f, 0.875f, 1}}},
        {.name = "bits 2 gives halves",
         .object = "kv_decimate~ 1 2",
         .inputs = {{0.3f, 0.6f, -0.3f, -0.6f, 0.49f, -0.51f}},
         .expected = {{0, 0.5f, 0, -0.5f, 0, -0.5f}}},
        {.name = "bits 1.5 is bits 1",
         .object = "kv_decimate~ 1 1.5",
         .inputs = {{0.9f, 1.0f, -1.5f}},
         .expected = {{0, 1, -1}}},
        {.name = "bits 8.7 is bits 8",
         .object = "kv_decimate~ 1 8.7",
         .inputs = {{1.0f / 128, 1.0f / 256, 0.3f}},
         .expected = {{1.0f / 128, 0, 38.0f / 128}}},
        {.name = "defaults are rate 0.5 and 2^15 steps",
         .object = "kv_decimate~",
         .inputs = {{0.1f, 0.3f}},
         .expected = {{0, 9830.0f / 32768}}},
        {.name = "arguments 0 and 0 are the defaults",
         .object = "kv_decimate~ 0 0",
         .inputs = {{0.1f, 0.3f}},
         .expected = {{0, 9830.0f / 32768}}},
        {.name = "a negative rate argument stays and silences",
         .object = "kv_decimate~ -1",
         .inputs = {Signal(2 * host::tick, 0.7f)},
         .expected = {Signal(2 * host::tick, 0.0f)}},
        {.name = "rate 0.3 reaches its first sampling point at the fourth sample of each block",
         .object = "kv_decimate~ 0.3 3",
         .inputs = {Signal(2 * host::tick, 0.8f)},
         .expected = {blocks(held_after(3, 0.75f), 2)}},
        {.name = "rate and bits sent between blocks hold from the next block",
         .object = "kv_decimate~ 0.5 4",
         .inputs = {Signal(4 * host::tick, 0.8f)},
         .messages = {{1, 1, "1"}, {2, 2, "2"}, {3, 1, "0"}},
         .expected = {[] {
             Signal out = host::blocks_of({0.75f, 0.75f, 0.5f, 0.0f});
             out[0] = 0;  // half rate: the first sample of the first block is silent
             return out;
         }()}},
        // In a subpatch that runs one sample per block, the phase of a rate
        // below 1 never reaches 1.
        {.name = "blocks of one sample at half rate are silent",
         .object = "kv_decimate~ 0.5 4",
         .inputs = {Signal(host::tick, 0.8f)},
         .expected = {Signal(host::tick, 0.0f)},
         .block = "1"},
        // The continuous mode, switched on before DSP starts.
        {.name = "continuous: rate 0.3 holds 0.75 from the first sampling point on",
         .object = "kv_decimate~ 0.3 3",
         .inputs = {Signal(4 * host::tick, 0.8f)},
         .messages = {{0, 0, "continuous 1"}},
         .expected = {held_after(3, 0.75f, 4 * host::tick)}},
        {.name = "continuous: rate 0.5 alternates through blocks of one sample",
         .object = "kv_decimate~ 0.5 4",
         .inputs = {Signal(host::tick, 0.8f)},
         .messages = {{0, 0, "continuous 1"}},
         .expected = {[] {
             Signal out(host::tick, 0.75f);
             out[0] = 0;
             return out;
         }()},
         .block = "1"},
        // On at the third block, off at the fifth: each switch takes the
        // next block, and off is the default's fresh start of every block.
        {.name = "continuous switched on and off while running",
         .object = "kv_decimate~ 0.3 3",
         .inputs = {Signal(6 * host::tick, 0.8f)},
         .messages = {{2, 0, "continuous 1"}, {4, 0, "continuous 0"}},
         .expected = {[] {
             Signal out(6 * host::tick, 0.75f);
             for (std::size_t b : {0, 1, 2, 4, 5}) std::fill_n(out.begin() + 64 * b, 3, 0.0f);
             return out;
         }()}},
        {.name = "continuous 0, and on then off, is the default",
         .object = "kv_decimate~ 0.5 4",
         .inputs = {blocks(half_rate_in, 3)},
         .messages = {{0, 0, "continuous 0"}, {0, 0, "continuous 1"}, {0, 0, "continuous 0"}},
         .expected = {blocks(half_rate_out, 3)}},
        {.name = "blocks of 128 place the sampling points by their own start",
         .object = "kv_decimate~ 0.5 4",
         .inputs = {blocks(half_rate_in, 2, 128)},
         .expected = {blocks(half_rate_out, 2, 128)},
         .block = "128"},
    };
    return cases;
}

}  // namespace

KV_HOST_SUITE(DecimateHost, decimate_cases)
