// WAV files: the fixed 44-byte header that the decoder writes (16-bit PCM, one channel,
// 32,000 samples per second), and a reader for the 16-bit mono PCM files that other tools
// write, whatever chunks they put around the samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace io {
class File;
}

namespace formats {

constexpr std::size_t kWavHeaderSize = 44;
constexpr std::uint32_t kWavSampleRate = 32000;
constexpr std::uint16_t kWavBitsPerSample = 16;
constexpr std::uint16_t kWavBytesPerSample = kWavBitsPerSample / 8;

constexpr std::size_t kRiffHeaderSize = 12; // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeaderSize = 8; // id, size
constexpr std::size_t kFmtPcmSize = 16;     // tag, channels, rate, byte rate, align, bits
// An extensible format chunk carries its sub-format GUID at this offset of its data; the
// GUID's first two bytes are the format tag.
constexpr std::size_t kFmtSubformatOffset = 24;
constexpr std::uint16_t kWavFormatPcm = 1;
constexpr std::uint16_t kWavFormatExtensible = 0xFFFE;

// The header for sample_count samples; 36 + 2 x sample_count must fit in 32 bits.
std::array<std::uint8_t, kWavHeaderSize> make_wav_header(std::uint32_t sample_count);

// Header and samples, as one file image.
std::vector<std::uint8_t> make_wav_file(std::span<const std::int16_t> samples);

enum class WavStatus {
    ok,
    not_riff_wave, // too short for the RIFF header, or not "RIFF" ... "WAVE"
    no_fmt_chunk,  // the chunks end before a "fmt " chunk
    no_data_chunk, // the chunks end before a "data" chunk
    // no "fmt " and "data" within the first 1,024 chunks (or, on a pipe, 64 MiB passed over)
    too_many_chunks,
    fmt_too_short, // the "fmt " chunk ends before the fields it must have
    not_pcm,       // neither tag 1 nor extensible with sub-format 1
    not_mono,      // more than one channel (or none)
    not_16_bit,    // other than 16 bits per sample
    read_failed,   // the file could not be read (only from a file)
};

struct WavSamples {
    WavStatus status = WavStatus::ok;
    std::vector<std::int16_t> samples; // empty unless status is ok
    std::uint32_t sample_rate = 0;     // samples per second, as the format chunk says
    // What the format chunk says, whenever it holds its fields (so also for a refused format).
    std::uint16_t format_tag = 0; // the sub-format's tag for an extensible chunk
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
};

// The format a WAV file's chunk describes, as a person names it: "24-bit stereo PCM at
// 44100 Hz", "32-bit mono IEEE float at 48000 Hz"; empty when the chunk was not read.
std::string describe_wav_format(const WavSamples& wav);

// Reads the first "fmt " and the first "data" chunk of a RIFF/WAVE image. The samples are as
// many as the file holds up to the data chunk's size; an odd last byte is ignored.
WavSamples read_wav(std::span<const std::uint8_t> bytes);

// The same from an open file, read only as far as needed: chunk headers, the few bytes of the
// format chunk that matter, and at most max_data_bytes of the data chunk; other chunks are
// passed over, and a walk that finds no samples within 1,024 chunks is given up.
// So a huge or endless input costs no more time or memory than a short one.
WavSamples read_wav(io::File& file, std::size_t max_data_bytes);

// True for the statuses that mean the file is no WAV file at all, false for those that mean
// a WAV file of another sample format.
bool is_structural_wav_error(WavStatus status);

} // namespace formats
