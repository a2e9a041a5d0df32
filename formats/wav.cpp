#include "formats/wav.h"

#include "formats/bytes.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace formats {

namespace {

constexpr std::uint16_t kMono = 1;

bool has_id(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}

void put_id(std::uint8_t* p, const char (&id)[5]) {
    std::memcpy(p, id, 4);
}

// A chunk's data as far as the file holds it, which may be less than its size field says.
struct Chunk {
    std::span<const std::uint8_t> data;
};

struct Chunks {
    std::optional<Chunk> fmt;
    std::optional<Chunk> data;
};

// Walks the chunks after the RIFF header, each padded to an even length, and keeps the first
// "fmt " and the first "data". A chunk header cut short by the end of the file ends the walk.
Chunks find_chunks(std::span<const std::uint8_t> bytes) {
    Chunks found;
    std::uint64_t at = kRiffHeaderSize;
    while (at + kChunkHeaderSize <= bytes.size() && !(found.fmt && found.data)) {
        std::size_t start = static_cast<std::size_t>(at);
        std::uint64_t size = load_u32le(bytes.data() + start + 4);
        std::size_t body = start + kChunkHeaderSize;
        std::size_t held =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - body));
        Chunk chunk{bytes.subspan(body, held)};
        if (!found.fmt && has_id(bytes, start, "fmt ")) found.fmt = chunk;
        if (!found.data && has_id(bytes, start, "data")) found.data = chunk;
        at = body + size + (size & 1);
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

std::vector<std::int16_t> samples_of(std::span<const std::uint8_t> data) {
    std::vector<std::int16_t> samples(data.size() / kWavBytesPerSample);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = load_s16le(data.data() + i * kWavBytesPerSample);
    }
    return samples;
}

} // namespace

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

WavSamples read_wav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kRiffHeaderSize || !has_id(bytes, 0, "RIFF") || !has_id(bytes, 8, "WAVE")) {
        return {WavStatus::not_riff_wave, {}};
    }
    Chunks chunks = find_chunks(bytes);
    if (!chunks.fmt) return {WavStatus::no_fmt_chunk, {}};
    if (!chunks.data) return {WavStatus::no_data_chunk, {}};
    WavStatus format = check_format(chunks.fmt->data);
    if (format != WavStatus::ok) return {format, {}};
    return {WavStatus::ok, samples_of(chunks.data->data), load_u32le(chunks.fmt->data.data() + 4)};
}

bool is_structural_wav_error(WavStatus status) {
    return status == WavStatus::not_riff_wave || status == WavStatus::no_fmt_chunk ||
           status == WavStatus::no_data_chunk;
}

} // namespace formats
