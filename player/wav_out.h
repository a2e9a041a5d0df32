// The render as WAV files: 32,000 Hz, 16-bit, stereo, the mix and, when asked, each channel
// alone, written a piece at a time as the renderer gives them.
#pragma once

#include "player/render.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace player {

inline constexpr std::size_t kStereoWavHeaderSize = 44;
inline constexpr int kStereoChannels = 2;
inline constexpr int kBytesPerFrame = kStereoChannels * 2;
// A RIFF size field is 32 bits: the data of a WAV file ends before 4 GiB.
inline constexpr std::uint64_t kMostWavFrames = (0xFFFFFFFFull - 36) / kBytesPerFrame;

std::array<std::uint8_t, kStereoWavHeaderSize> stereo_wav_header(std::uint64_t frames);

// Where the bytes of one file go; false: the write failed, and the render stops.
using WavSink = std::function<bool(std::span<const std::uint8_t>)>;

struct WavSinks {
    WavSink mix;
    std::array<WavSink, formats::kChannelCount> stems; // empty where no stem is written
};

// Writes the headers, then renders the whole song into the sinks; `progress` is told the
// frames done after each piece. False when a sink failed.
bool render_wav(Renderer& renderer, const WavSinks& sinks,
                const std::function<void(std::uint64_t)>& progress = {});

} // namespace player
