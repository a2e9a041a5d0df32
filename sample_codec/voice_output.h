// blockthaw's --interpolate output: the console's voice written into the WAV file as it is
// rendered, a piece at a time, so that a note thousands of times longer than its sample
// takes no more memory than a short one.
#pragma once

#include "formats/dsp_voice.h"
#include "io/output_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sample_codec {

struct VoicePlan {
    formats::VoiceSetting setting;
    // How many samples to render (--seconds; a non-looping sample still ends where the DSP
    // silences it); without it a looping sample plays through once and its loop once more,
    // and a non-looping one until the DSP silences it.
    std::optional<std::uint64_t> samples;
};

// How many samples the voice gives under this plan.
std::uint64_t voice_length(std::span<const std::uint8_t> blocks, const VoicePlan& plan);

// Writes the WAV file of the voice's first `count` samples (voice_length's) to path.
io::OutputResult write_voice_wav(const std::string& path, std::span<const std::uint8_t> blocks,
                                 const VoicePlan& plan, std::uint64_t count);

} // namespace sample_codec
