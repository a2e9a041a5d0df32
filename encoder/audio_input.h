// Audio input of any format that libsndfile reads (WAV of any sample format, FLAC, AIFF,
// Ogg Vorbis, ...), taken down to what the encoder works on: one channel, the mean of the
// file's channels, rounded to 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace io {
class File;
}

namespace encoder {

enum class AudioStatus {
    ok,
    unreadable,  // libsndfile does not take the input as audio
    read_failed, // the input could not be read
    no_library,  // libsndfile could not be loaded (reason: the loader's words)
    // more channels than kMaxAudioChannels: refused before a sample is read, since each frame
    // of them would be read and mixed down for nothing
    too_many_channels,
};

// The most channels an input may have to be mixed down to mono.
constexpr int kMaxAudioChannels = 64;

// The library that reads other audio formats, loaded only by a run that reads one.
constexpr const char* kSndfileSoname = "libsndfile.so.1";

struct AudioInput {
    AudioStatus status = AudioStatus::ok;
    std::vector<std::int16_t> samples; // empty unless ok
    std::uint32_t sample_rate = 0;
    int channels = 0;
    std::string format;       // libsndfile's names of the container and the sample format
    std::string subtype;      // (empty when it has none for them)
    bool sixteen_bit = false; // the samples were 16-bit integers already
    std::string reason;       // libsndfile's words when it refused
    int error = 0;            // read_failed: the errno of the seek or read that failed
};

// Reads at most max_frames frames of an open file (from its start) or of bytes in memory.
AudioInput read_audio(io::File& file, std::size_t max_frames);
AudioInput read_audio(std::span<const std::uint8_t> bytes, std::size_t max_frames);

// One line for standard error on what was converted, e.g. "Converted FLAC, Signed 24 bit
// PCM, 2 channels at 44100 Hz: mixed down to mono, rounded to 16 bits\n".
std::string conversion_text(const AudioInput& input);

} // namespace encoder
