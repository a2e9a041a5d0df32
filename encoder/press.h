// The encoder as blockpress runs it, without a command line or an output: a sound file read,
// resampled, padded so that its loop starts a block, cut to what the game's sample space
// takes, and encoded into a BRR sample file in memory. soundtrack encodes its samples so too.
#pragma once

#include "formats/brr_dsp_interpolate.h"
#include "io/refusal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace encoder {

// The sample rates that --rate accepts, and that an input must have to be resampled.
constexpr std::uint32_t kMinSampleRate = 1000;
constexpr std::uint32_t kMaxSampleRate = 384000;

// The encoder's input sample buffer: 3,640 blocks of 16 samples, the most that the game's
// sample space takes.
constexpr std::size_t kMaxInputSamples = 58240;

// What the encoder is asked for; blockpress's options add what becomes of its output.
struct PressOptions {
    bool quality = false;                      // encode for the console's decoding
    bool as_heard = false;                     // encode for the console's interpolated output
    std::uint32_t pitch = formats::kPitchUnit; // played at this pitch (a range's lowest)
    std::optional<std::uint32_t> top_pitch;    // and at every pitch up to this one
    std::optional<std::uint32_t> rate;         // resample to this rate first
    std::optional<std::size_t> loop;           // loop start, a sample index after resampling
    bool loop_exact = false;                   // refuse a loop that is no whole number of blocks
    bool any_audio = false; // read every sound file libsndfile reads, whatever the encoder
    // End a sample without a loop with a block after the sound in the default mode too, so
    // that the console plays every sample (the search encoders always do).
    bool play_every_sample = false;
};

struct Pressed {
    std::vector<std::uint8_t> file;    // the sample file in the length form
    std::optional<std::uint16_t> loop; // the loop point in bytes, when options.loop asks
    std::vector<std::int16_t> samples; // what was encoded: resampled, padded and cut
};

// Where the encoder speaks, and how it names the run in the command it suggests: blockpress
// with the input and, when one was given, the output path.
struct Voice {
    std::ostream& out; // the truncation warning, which blockpress prints on standard output
    std::ostream& err; // what it says of the input and what became of it
    std::optional<std::string> output = std::nullopt;
};

// The input at `path` encoded as the options ask, or the refusal blockpress ends with.
io::Expected<Pressed> press(const std::string& path, const PressOptions& options,
                            const Voice& voice);

} // namespace encoder
