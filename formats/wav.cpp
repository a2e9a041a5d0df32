#include "formats/wav.h"

#include "formats/bytes.h"
#include "io/file_io.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace formats {

namespace {

constexpr std::uint16_t kMono = 1;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kSingleReadLimit = 1024 * 1024;
// check_format looks no further into a format chunk than its sub-format tag.
constexpr std::size_t kFmtKeptSize = kFmtSubformatOffset + 2;
// Real files put a handful of chunks around their samples. An input of endless small chunks
// (zeros read as empty chunks) or, on a pipe, of huge ones is given up on after this much.
constexpr int kMaxChunksWalked = 1024;
constexpr std::uint64_t kMaxBytesDropped = std::uint64_t{64} << 20;

bool has_id(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}

void put_id(std::uint8_t* p, const char (&id)[5]) {
    std::memcpy(p, id, 4);
}

// The bytes read_wav walks: an image in memory, or an open file read only as far as needed.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to bytes.size() bytes; fewer only where the input ends (or fails).
    virtual std::size_t read(std::span<std::uint8_t> bytes) = 0;
    // Passes over n bytes, or to the end of the input.
    virtual void skip(std::uint64_t n) = 0;
    // Whether skipping has cost as much reading as a walk may take.
    virtual bool exhausted() const { return false; }
};

class SpanSource final : public ByteSource {
  public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
    std::size_t read(std::span<std::uint8_t> bytes) override {
        std::size_t n = std::min(bytes.size(), rest_.size());
        std::copy_n(rest_.begin(), n, bytes.begin());
        rest_ = rest_.subspan(n);
        return n;
    }
    void skip(std::uint64_t n) override {
        rest_ = rest_.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(n, rest_.size())));
    }

  private:
    std::span<const std::uint8_t> rest_;
};

class FileSource final : public ByteSource {
  public:
    explicit FileSource(io::File& file) : file_(file) {}
    std::size_t read(std::span<std::uint8_t> bytes) override { return file_.read(bytes); }
    // A seek where the input allows one; a pipe is read and dropped.
    void skip(std::uint64_t n) override {
        if (n == 0) return;
        if (n <= std::uint64_t(LONG_MAX) && std::fseek(file_.get(), long(n), SEEK_CUR) == 0) return;
        std::array<std::uint8_t, kReadChunk> drop;
        while (n > 0 && !exhausted()) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, drop.size()));
            if (read(std::span(drop).first(want)) < want) return;
            n -= want;
            dropped_ += want;
        }
    }
    bool exhausted() const override { return dropped_ >= kMaxBytesDropped; }

  private:
    io::File& file_;
    std::uint64_t dropped_ = 0;
};

// Up to n bytes, gathered a chunk at a time once n is large, so that a size field never
// decides an allocation; a bounded read (the encoder's) takes one call.
std::vector<std::uint8_t> read_up_to(ByteSource& in, std::uint64_t n) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t step = n <= kSingleReadLimit ? n : kReadChunk;
    while (bytes.size() < n) {
        std::size_t have = bytes.size();
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - have, step));
        bytes.resize(have + want);
        std::size_t got = in.read(std::span(bytes).subspan(have));
        bytes.resize(have + got);
        if (got < want) break;
    }
    return bytes;
}

// The samples in up to n bytes (an odd last byte is dropped), read as read_up_to reads but
// into the sample buffer itself and converted there, so that the bytes take no buffer of their
// own; read tells how many bytes arrived.
std::vector<std::int16_t> read_samples(ByteSource& in, std::uint64_t n, std::uint64_t& read) {
    std::vector<std::int16_t> samples;
    std::uint64_t step = n <= kSingleReadLimit ? n : kReadChunk;
    read = 0;
    while (read < n) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - read, step));
        samples.resize(static_cast<std::size_t>((read + want + 1) / kWavBytesPerSample));
        auto* raw = reinterpret_cast<std::uint8_t*>(samples.data());
        std::size_t got = in.read(std::span(raw + read, want));
        read += got;
        if (got < want) break;
    }
    samples.resize(static_cast<std::size_t>(read / kWavBytesPerSample));
    // Sample i is made of bytes 2i and 2i + 1, which it occupies itself: each is read before
    // it is overwritten.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = load_s16le(raw + i * kWavBytesPerSample);
    }
    return samples;
}

// A chunk's data as far as the input holds it (and as far as the caller keeps), which may be
// less than its size field says.
struct Chunks {
    std::optional<std::vector<std::uint8_t>> fmt;
    std::optional<std::vector<std::int16_t>> data;
    bool gave_up = false; // the walk went on too long to be a WAV file's
};

// chunks: { id:4 size:u32le body:size [pad:1 when size is odd] }*
// Walks the chunks after the RIFF header and keeps the first "fmt " and the first "data",
// each cut at its limit; the rest of every chunk is passed over. A chunk header cut short by
// the end of the input ends the walk, and so does a walk longer than any WAV file's.
Chunks find_chunks(ByteSource& in, std::size_t max_data_bytes) {
    Chunks found;
    std::array<std::uint8_t, kChunkHeaderSize> header;
    for (int walked = 0; !(found.fmt && found.data) && in.read(header) == header.size(); ++walked) {
        if (walked == kMaxChunksWalked || in.exhausted()) {
            found.gave_up = true;
            break;
        }
        std::uint64_t size = load_u32le(header.data() + 4);
        std::uint64_t kept = 0;
        if (!found.fmt && has_id(header, 0, "fmt ")) {
            found.fmt = read_up_to(in, std::min<std::uint64_t>(size, kFmtKeptSize));
            kept = found.fmt->size();
        } else if (!found.data && has_id(header, 0, "data")) {
            found.data = read_samples(in, std::min<std::uint64_t>(size, max_data_bytes), kept);
        }
        if (found.fmt && found.data) break; // nothing after them is needed
        in.skip(size - kept + (size & 1));
    }
    return found;
}

WavStatus check_format(std::span<const std::uint8_t> fmt) {
    if (fmt.size() < kFmtPcmSize) return WavStatus::fmt_too_short;
    std::uint16_t tag = load_u16le(fmt.data());
    if (tag == kWavFormatExtensible) {
        if (fmt.size() < kFmtSubformatOffset + 2) return WavStatus::fmt_too_short;
        tag = load_u16le(fmt.data() + kFmtSubformatOffset);
    }
    if (tag != kWavFormatPcm) return WavStatus::not_pcm;
    if (load_u16le(fmt.data() + 2) != kMono) return WavStatus::not_mono;
    if (load_u16le(fmt.data() + 14) != kWavBitsPerSample) return WavStatus::not_16_bit;
    return WavStatus::ok;
}

// The chunk's fields, as far as it has them.
void describe_chunk(std::span<const std::uint8_t> fmt, WavSamples& wav) {
    if (fmt.size() < kFmtPcmSize) return;
    wav.format_tag = load_u16le(fmt.data());
    if (wav.format_tag == kWavFormatExtensible && fmt.size() >= kFmtSubformatOffset + 2)
        wav.format_tag = load_u16le(fmt.data() + kFmtSubformatOffset);
    wav.channels = load_u16le(fmt.data() + 2);
    wav.sample_rate = load_u32le(fmt.data() + 4);
    wav.bits_per_sample = load_u16le(fmt.data() + 14);
}

} // namespace

std::string describe_wav_format(const WavSamples& wav) {
    constexpr std::uint16_t kIeeeFloat = 3, kALaw = 6, kMuLaw = 7;
    constexpr std::pair<std::uint16_t, const char*> kNames[] = {
        {kWavFormatPcm, "PCM"}, {kIeeeFloat, "IEEE float"}, {kALaw, "A-law"}, {kMuLaw, "mu-law"}};
    if (wav.channels == 0 && wav.format_tag == 0) return {};
    std::string name = "format 0x" + [&] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(wav.format_tag));
        return std::string(hex);
    }();
    for (const auto& [tag, text] : kNames)
        if (tag == wav.format_tag) name = text;
    std::string channels = wav.channels == 1   ? "mono"
                           : wav.channels == 2 ? "stereo"
                                               : std::to_string(wav.channels) + "-channel";
    return std::to_string(wav.bits_per_sample) + "-bit " + channels + " " + name + " at " +
           std::to_string(wav.sample_rate) + " Hz";
}

std::array<std::uint8_t, kWavHeaderSize> make_wav_header(std::uint32_t sample_count) {
    std::uint32_t data_size = sample_count * kWavBytesPerSample;
    std::array<std::uint8_t, kWavHeaderSize> h{};
    put_id(&h[0], "RIFF");
    store_u32le(&h[4], 36 + data_size); // everything after this field
    put_id(&h[8], "WAVE");
    put_id(&h[12], "fmt ");
    store_u32le(&h[16], kFmtPcmSize);
    store_u16le(&h[20], kWavFormatPcm);
    store_u16le(&h[22], kMono);
    store_u32le(&h[24], kWavSampleRate);
    store_u32le(&h[28], kWavSampleRate * kWavBytesPerSample); // bytes per second
    store_u16le(&h[32], kWavBytesPerSample);                  // bytes per sample frame
    store_u16le(&h[34], kWavBitsPerSample);
    put_id(&h[36], "data");
    store_u32le(&h[40], data_size);
    return h;
}

std::vector<std::uint8_t> make_wav_file(std::span<const std::int16_t> samples) {
    auto header = make_wav_header(static_cast<std::uint32_t>(samples.size()));
    std::vector<std::uint8_t> file(kWavHeaderSize + samples.size() * kWavBytesPerSample);
    std::copy(header.begin(), header.end(), file.begin());
    std::uint8_t* out = file.data() + kWavHeaderSize;
    for (std::int16_t s : samples) {
        store_u16le(out, static_cast<std::uint16_t>(s));
        out += kWavBytesPerSample;
    }
    return file;
}

namespace {

// riff: "RIFF" size:u32le "WAVE" chunks
WavSamples read_wav(ByteSource& in, std::size_t max_data_bytes) {
    std::array<std::uint8_t, kRiffHeaderSize> riff;
    if (in.read(riff) < riff.size() || !has_id(riff, 0, "RIFF") || !has_id(riff, 8, "WAVE")) {
        return {WavStatus::not_riff_wave, {}};
    }
    Chunks chunks = find_chunks(in, max_data_bytes);
    if (chunks.gave_up) return {WavStatus::too_many_chunks, {}};
    if (!chunks.fmt) return {WavStatus::no_fmt_chunk, {}};
    if (!chunks.data) return {WavStatus::no_data_chunk, {}};
    WavSamples wav{check_format(*chunks.fmt), {}};
    describe_chunk(*chunks.fmt, wav);
    if (wav.status == WavStatus::ok) wav.samples = std::move(*chunks.data);
    return wav;
}

} // namespace

WavSamples read_wav(std::span<const std::uint8_t> bytes) {
    SpanSource in(bytes);
    return read_wav(in, std::numeric_limits<std::size_t>::max());
}

WavSamples read_wav(io::File& file, std::size_t max_data_bytes) {
    FileSource in(file);
    WavSamples wav = read_wav(in, max_data_bytes);
    if (std::ferror(file.get()) != 0) return {WavStatus::read_failed, {}};
    return wav;
}

bool is_structural_wav_error(WavStatus status) {
    return status == WavStatus::not_riff_wave || status == WavStatus::no_fmt_chunk ||
           status == WavStatus::no_data_chunk || status == WavStatus::too_many_chunks;
}

} // namespace formats
