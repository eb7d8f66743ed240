// Small builders of expected signals, shared by the perform-level and the
// real-host tests (both hold samples as std::vector<float>).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace signals {

using Signal = std::vector<float>;

// `pattern` repeated up to `count` samples.
inline Signal repeated(const Signal &pattern, std::size_t count) {
    Signal out;
    while (out.size() < count) out.push_back(pattern[out.size() % pattern.size()]);
    return out;
}

// The parts one after the other.
inline Signal joined(std::initializer_list<Signal> parts) {
    Signal all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// `count` samples from `first` on, each `ratio` times the one before: the
// product taken in double and rounded to a float, as a one-pole filter with
// pole `ratio` decays while its input stands still.
inline Signal decay(float first, float ratio, std::size_t count) {
    Signal out{first};
    while (out.size() < count)
        out.push_back(static_cast<float>(static_cast<double>(ratio) * out.back()));
    return out;
}

}  // namespace signals
