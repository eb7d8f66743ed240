/*
 * Converts a File in memory to the bytes of a WAV or AIFF file and back. On the way out, chunks
 * are built from the inside outwards, because a chunk's header needs the size of its finished
 * body, and the result is written in one go. On the way in, the whole file is loaded, its chunks
 * are walked to fill a Layout, and only then are the interleaved samples decoded into one vector
 * per channel. Byte order is passed down to the helpers: little-endian for WAV, big-endian for
 * AIFF.
 */
#include "tests/render/soundfile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sound {

namespace {

using Bytes = std::vector<unsigned char>;

int bytes_per_sample(Encoding encoding) {
    switch (encoding) {
        case Encoding::pcm16: return 2;
        case Encoding::pcm24: return 3;
        case Encoding::float32: return 4;
    }
    return 0;
}

// ---- writing

void put(Bytes &out, std::uint64_t value, int size, bool big_endian) {
    // Emits the lowest `size` bytes of the value and drops the rest. With size 2, 0x1234 is stored
    // as 12 34 in big-endian order and as 34 12 in little-endian.
    for (int i = 0; i < size; i++) {
        const int shift = 8 * (big_endian ? size - 1 - i : i);
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// Copies exactly four characters without a terminator, so shorter ids carry their padding, as "fmt
// " does.
void put_id(Bytes &out, const char *id) {
    out.insert(out.end(), id, id + 4);
}

// One sample in the file's own representation, as unsigned bits.
std::uint32_t encode(float sample, Encoding encoding) {
    if (encoding == Encoding::float32) return std::bit_cast<std::uint32_t>(sample);
    const int bits = 8 * bytes_per_sample(encoding);
    const double full = std::ldexp(1.0, bits - 1);
    // For 16 bits, full is 32768: 0.5 becomes 16384, while 2.0 becomes 65536 and is clamped to
    // 32767. The clamp must come before the cast, which is undefined for values out of range.
    const double scaled = std::clamp(std::round(sample * full), -full, full - 1);
    // The detour through a signed integer is needed because converting a negative double straight
    // to unsigned is undefined. The result is two's complement, of which put() keeps the low two
    // or three bytes.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled));
}

// Stores frame by frame, one sample of each channel in turn. The length comes from the first
// channel, so no other may be shorter.
Bytes interleaved(const File &file, bool big_endian) {
    Bytes data;
    const int size = bytes_per_sample(file.encoding);
    for (std::size_t i = 0; i < file.frames(); i++)
        for (const auto &channel : file.channels)
            put(data, encode(channel[i], file.encoding), size, big_endian);
    return data;
}

// An unsigned integer as the 80-bit extended float AIFF keeps its rate in.
void put_extended(Bytes &out, std::uint32_t value) {
    // The format keeps its leading 1 bit explicitly, so the value is shifted until its top bit is
    // bit 63. 44100 has 16 bits: the exponent is 15, stored as 16398, and the mantissa is 44100 <<
    // 48. The value must not be 0, which would ask for a shift by 64.
    const int exponent = std::bit_width(value) - 1;
    put(out, static_cast<std::uint64_t>(16383 + exponent), 2, true);
    put(out, static_cast<std::uint64_t>(value) << (63 - exponent), 8, true);
}

void put_chunk(Bytes &out, const char *id, const Bytes &body, bool big_endian) {
    put_id(out, id);
    // The size counts the body alone, without the header or the padding byte. A 3-byte body is
    // stored with size 3 but takes 12 bytes, so the next chunk starts at an even offset.
    put(out, body.size(), 4, big_endian);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
}

Bytes wave_bytes(const File &file) {
    const int size = bytes_per_sample(file.encoding);
    const auto channels = static_cast<std::uint64_t>(file.channels.size());
    Bytes format;
    // Format tag 3 is IEEE float and 1 is integer PCM.
    put(format, file.encoding == Encoding::float32 ? 3 : 1, 2, false);
    put(format, channels, 2, false);
    put(format, static_cast<std::uint64_t>(file.rate), 4, false);
    // Bytes per second, then bytes per frame: three 24-bit channels at 48000 Hz give 432000 and 9.
    put(format, static_cast<std::uint64_t>(file.rate) * channels * size, 4, false);
    put(format, channels * size, 2, false);
    put(format, static_cast<std::uint64_t>(8 * size), 2, false);
    Bytes body;
    put_id(body, "WAVE");
    put_chunk(body, "fmt ", format, false);
    put_chunk(body, "data", interleaved(file, false), false);
    Bytes out;
    put_chunk(out, "RIFF", body, false);
    return out;
}

Bytes aiff_bytes(const File &file) {
    // Means the AIFF-C form, not that samples are packed: plain AIFF has no way to declare float
    // samples.
    const bool compressed = file.encoding == Encoding::float32;
    Bytes common;
    put(common, file.channels.size(), 2, true);
    put(common, file.frames(), 4, true);
    put(common, static_cast<std::uint64_t>(8 * bytes_per_sample(file.encoding)), 2, true);
    put_extended(common, static_cast<std::uint32_t>(file.rate));
    Bytes body;
    if (compressed) {
        put_id(body, "AIFC");
        Bytes version;
        put(version, 0xA2805140, 4, true);
        put_chunk(body, "FVER", version, true);
        put_id(common, "fl32");
        const char name[] = "32-bit float";
        // A length byte comes first, then the text without its terminator: sizeof is 13, so 12 is
        // stored. That brings the chunk to 35 bytes, and the zero added below to 36. Unlike the
        // padding in put_chunk, this zero is counted in the chunk's size.
        common.push_back(sizeof name - 1);
        common.insert(common.end(), name, name + sizeof name - 1);
        if (common.size() % 2) common.push_back(0);
    } else {
        put_id(body, "AIFF");
    }
    put_chunk(body, "COMM", common, true);
    Bytes sound;
    put(sound, 0, 8, true);  // offset and block size
    const Bytes data = interleaved(file, true);
    sound.insert(sound.end(), data.begin(), data.end());
    put_chunk(body, "SSND", sound, true);
    Bytes out;
    put_chunk(out, "FORM", body, true);
    return out;
}

// ---- reading

class Reader {
public:
    explicit Reader(Bytes bytes) : bytes_(std::move(bytes)) {}
    // get() indexes without a check, so callers must ask here first.
    bool has(std::size_t at, std::size_t size) const { return at + size <= bytes_.size(); }
    std::uint64_t get(std::size_t at, int size, bool big_endian) const {
        std::uint64_t value = 0;
        for (int i = 0; i < size; i++) {
            const int shift = 8 * (big_endian ? size - 1 - i : i);
            value |= static_cast<std::uint64_t>(bytes_[at + i]) << shift;
        }
        return value;
    }
    // Checks the bounds itself and can therefore be asked about offsets near or past the end.
    bool id(std::size_t at, const char *name) const {
        return has(at, 4) && std::memcmp(&bytes_[at], name, 4) == 0;
    }

private:
    Bytes bytes_;
};

// What a walk over the chunks finds out. An empty encoding means the sample format is missing or
// not supported.
struct Layout {
    int channels = 0;
    int rate = 0;
    std::size_t frames = 0;
    std::optional<Encoding> encoding;
    bool big_endian = false;
    std::size_t data = 0;  // where the samples start
};

// Any other width, 8 or 32 bits included, gives nullopt, and the file is then refused.
std::optional<Encoding> integer_encoding(std::uint64_t bits) {
    if (bits == 16) return Encoding::pcm16;
    if (bits == 24) return Encoding::pcm24;
    return std::nullopt;
}

std::optional<Layout> wave_layout(const Reader &in) {
    Layout layout;
    std::size_t data_size = 0;
    bool have_format = false, have_data = false;
    // The first chunk follows the 12 bytes of "RIFF", size and "WAVE". The walk ends when no full
    // 8-byte header is left, and it steps over chunks it doesn't know.
    for (std::size_t at = 12; in.has(at, 8);) {
        const std::size_t size = in.get(at + 4, 4, false);
        const std::size_t body = at + 8;
        if (in.id(at, "fmt ") && in.has(body, 16)) {
            std::uint64_t tag = in.get(body, 2, false);
            // 0xFFFE marks the extensible format, where the real tag is the first two bytes of the
            // sub-format id at offset 24.
            if (tag == 0xFFFE && in.has(body, 26)) tag = in.get(body + 24, 2, false);
            layout.channels = static_cast<int>(in.get(body + 2, 2, false));
            layout.rate = static_cast<int>(in.get(body + 4, 4, false));
            const std::uint64_t bits = in.get(body + 14, 2, false);
            if (tag == 1) layout.encoding = integer_encoding(bits);
            if (tag == 3 && bits == 32) layout.encoding = Encoding::float32;
            have_format = true;
        } else if (in.id(at, "data")) {
            layout.data = body;
            data_size = size;
            have_data = true;
        }
        // Odd bodies are followed by a padding byte that their size leaves out.
        at = body + size + size % 2;
    }
    if (!have_format || !have_data || !layout.encoding || layout.channels <= 0) return std::nullopt;
    // Worked out after the walk, since the data size means nothing until the format is known. The
    // division drops an incomplete last frame: 10 bytes of 16-bit stereo are 2 frames.
    layout.frames =
        data_size / (static_cast<std::size_t>(layout.channels) * bytes_per_sample(*layout.encoding));
    return layout;
}

std::optional<Layout> aiff_layout(const Reader &in, bool compressed) {
    Layout layout;
    layout.big_endian = true;
    bool have_common = false, have_sound = false;
    for (std::size_t at = 12; in.has(at, 8);) {
        const std::size_t size = in.get(at + 4, 4, true);
        const std::size_t body = at + 8;
        if (in.id(at, "COMM") && in.has(body, 18)) {
            layout.channels = static_cast<int>(in.get(body, 2, true));
            layout.frames = in.get(body + 2, 4, true);
            const std::uint64_t bits = in.get(body + 6, 2, true);
            // The mask removes the sign bit, and 16383 is the exponent's bias.
            const int exponent = static_cast<int>(in.get(body + 8, 2, true) & 0x7FFF) - 16383;
            const std::uint64_t mantissa = in.get(body + 10, 8, true);
            // The mantissa has 63 bits below its leading one. For 44100 the exponent is 15, so
            // 44100 * 2^48 is scaled by 2^-48.
            layout.rate = static_cast<int>(std::ldexp(static_cast<double>(mantissa), exponent - 63));
            layout.encoding = integer_encoding(bits);
            if (compressed) {
                // AIFF-C adds a four-byte compression type at offset 18. "NONE" and "twos" are
                // big-endian integers and keep the encoding found from the width; other types,
                // apart from float, are refused.
                if (!in.has(body, 22)) return std::nullopt;
                if (in.id(body + 18, "fl32") || in.id(body + 18, "FL32"))
                    layout.encoding = bits == 32 ? std::optional(Encoding::float32) : std::nullopt;
                else if (!in.id(body + 18, "NONE") && !in.id(body + 18, "twos"))
                    layout.encoding = std::nullopt;
            }
            have_common = true;
        } else if (in.id(at, "SSND") && in.has(body, 8)) {
            // The samples start after the two 4-byte fields plus the offset that the first of them
            // holds.
            layout.data = body + 8 + in.get(body, 4, true);
            have_sound = true;
        }
        at = body + size + size % 2;
    }
    if (!have_common || !have_sound || !layout.encoding || layout.channels <= 0) return std::nullopt;
    return layout;
}

float decode(const Reader &in, std::size_t at, Encoding encoding, bool big_endian) {
    const int size = bytes_per_sample(encoding);
    const auto raw = static_cast<std::uint32_t>(in.get(at, size, big_endian));
    if (encoding == Encoding::float32) return std::bit_cast<float>(raw);
    const int bits = 8 * size;
    // Sign-extend from the sample's own width.
    const auto value = static_cast<std::int32_t>(raw << (32 - bits)) >> (32 - bits);
    // Dividing by a power of two is exact, and 24 bits fit a float's precision. The 16-bit code
    // 0x8000 is sign-extended to -32768 and gives -1.0.
    return static_cast<float>(std::ldexp(static_cast<double>(value), 1 - bits));
}

}  // namespace

std::string describe(Container container, Encoding encoding) {
    const char *type = container == Container::wave ? "WAV" : "AIFF";
    switch (encoding) {
        case Encoding::pcm16: return std::string("16-bit ") + type;
        case Encoding::pcm24: return std::string("24-bit ") + type;
        case Encoding::float32: return std::string("float ") + type;
    }
    return type;
}

void write(const std::filesystem::path &path, const File &file) {
    const Bytes bytes = file.container == Container::wave ? wave_bytes(file) : aiff_bytes(file);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::optional<File> read(const std::filesystem::path &path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    const Reader in(Bytes(std::istreambuf_iterator<char>(stream), {}));
    std::optional<Layout> layout;
    File file;
    if (in.id(0, "RIFF") && in.id(8, "WAVE")) {
        file.container = Container::wave;
        layout = wave_layout(in);
    } else if (in.id(0, "FORM") && (in.id(8, "AIFF") || in.id(8, "AIFC"))) {
        file.container = Container::aiff;
        layout = aiff_layout(in, in.id(8, "AIFC"));
    }
    // A file with an unknown header never sets the layout, so it ends here just like one whose
    // chunks could not be used.
    if (!layout) return std::nullopt;
    const int size = bytes_per_sample(*layout->encoding);
    const auto channels = static_cast<std::size_t>(layout->channels);
    // The frame count comes from the header, so it is held against the bytes really present before
    // any channel is allocated. A file cut short is refused as a whole.
    if (!in.has(layout->data, layout->frames * channels * size)) return std::nullopt;
    file.encoding = *layout->encoding;
    file.rate = layout->rate;
    file.channels.assign(channels, std::vector<float>(layout->frames));
    // Undoes the interleaving: frame 2 of channel 1 in 16-bit stereo lies (2 * 2 + 1) * 2 = 10
    // bytes into the data.
    for (std::size_t i = 0; i < layout->frames; i++)
        for (std::size_t c = 0; c < channels; c++)
            file.channels[c][i] =
                decode(in, layout->data + (i * channels + c) * size, file.encoding, layout->big_endian);
    return file;
}

}  // namespace sound
