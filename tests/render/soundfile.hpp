// Just enough of WAV and AIFF to write the render tool's test inputs and read
// back what it wrote: 16- and 24-bit integer and 32-bit float samples, any
// number of channels. Written here rather than by Pd, so the tool is fed files
// its host did not make.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sound {

enum class Container { wave, aiff };  // aiff with float samples is written as AIFF-C
enum class Encoding { pcm16, pcm24, float32 };

std::string describe(Container container, Encoding encoding);

struct File {
    Container container = Container::wave;
    Encoding encoding = Encoding::float32;
    int rate = 44100;
    // One vector per channel. Integer samples are held as Pd reads them,
    // value / 2^(bits - 1), which a float holds exactly.
    std::vector<std::vector<float>> channels;

    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Integer samples beyond full scale are clipped as they are written.
void write(const std::filesystem::path &path, const File &file);

// Nothing when the file is missing or not a WAV or AIFF file this reader knows.
std::optional<File> read(const std::filesystem::path &path);

}  // namespace sound
