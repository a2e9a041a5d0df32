// One voice of the console's DSP playing a BRR sample, sample by sample: what the sound chip
// outputs after key-on at a pitch, with its envelope, its loop and its end. It holds a few
// decoded samples, never the whole output, so a note of any length costs the same memory.
#pragma once

#include "formats/dsp_envelope.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace formats {

// The decoder runs ahead of what the voice plays: when it enters a block with the end flag (and
// no loop flag) the voice falls silent at once. The last output's heaviest tap then lies 11
// samples before that block at low pitches (10 at 0x1000, fewer above), so the 10 samples just
// before the end block are never played in full, and the end block itself not at all.
constexpr std::size_t kUnplayedBeforeEnd = 10;

// The blocks that must come before the end block for the voice to play all of `samples`
// samples, whatever the pitch: the sound, then silence up to a block boundary at least
// kUnplayedBeforeEnd samples past it.
constexpr std::size_t blocks_before_end(std::size_t samples) {
    constexpr std::size_t kBlock = 16;
    return (samples + kUnplayedBeforeEnd + kBlock - 1) / kBlock;
}

struct VoiceSetting {
    std::uint32_t pitch = 0x1000; // kMinPitch..kMaxPitch
    std::size_t loop_block = 0;   // where a block with the end and loop flags sends the decoder
    EnvelopeSetting envelope;     // kind none: the samples before any envelope
    std::optional<std::uint64_t> key_off; // the voice sample at which key-off is asked for
};

class DspVoice {
  public:
    // blocks: the BRR blocks after the length prefix; at most kBrrMaxDecodedBlocks are played,
    // and the end of the complete blocks counts as a block with the end flag alone.
    DspVoice(std::span<const std::uint8_t> blocks, const VoiceSetting& setting);

    // The next voice sample, or nothing once the DSP has silenced the voice: its decoder
    // reached a block with the end flag and no loop flag, or the release after a key-off
    // reached 0.
    std::optional<std::int16_t> next();
    // The next samples into out, as next() gives them, until out is full or the voice is
    // silenced: how many were written (a render of many voices takes them a run at a time).
    std::size_t fill(std::span<std::int16_t> out);

    // Asks for key-off at voice sample m from now on: for a note whose end is known only
    // when it is reached. The voice sample next() gives next.
    void key_off_at(std::uint64_t m) { key_off_ = m; }
    std::uint64_t position() const { return sample_; }

    // Whether the sample loops (its last block has the end and loop flags), and the decoded
    // samples of the whole sample and of its loop.
    bool loops() const { return loops_; }
    std::uint64_t sample_length() const { return std::uint64_t{blocks_} * 16; }
    std::uint64_t loop_length() const { return (blocks_ - loop_block_) * std::uint64_t{16}; }
    bool loop_inside() const { return loop_block_ < blocks_; }
    // The outputs so far whose first three products left 16 bits (a full-scale click).
    std::uint64_t wraps() const { return wraps_; }

  private:
    bool ends_here() const;
    std::int16_t step(); // the next sample of a voice not yet silenced
    void decode_group();
    std::int16_t interpolate();

    std::span<const std::uint8_t> data_;
    std::size_t blocks_ = 0; // up to and with the first block with the end flag
    std::size_t loop_block_ = 0;
    bool loops_ = false;
    std::uint32_t pitch_;
    std::optional<std::uint64_t> key_off_;
    DspEnvelope envelope_;
    bool enveloped_;

    // The decoder: its block, the group of four samples next in it, and its history.
    std::size_t block_ = 0;
    unsigned group_ = 0;
    std::int32_t p1_ = 0, p2_ = 0;
    // The twelve newest decoded samples, oldest first, and the interpolation's position in
    // them (bits 12 and up: the window's first sample; bits 4 to 11: the fraction).
    std::int16_t window_[12] = {};
    std::uint32_t position_ = 0;
    std::uint64_t sample_ = 0; // the voice sample next()
    bool silent_ = false;
    std::uint64_t wraps_ = 0;
};

} // namespace formats
