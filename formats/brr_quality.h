// The search encoders: BRR chosen so that the chip's decoding (formats/brr_dsp.h), or what the
// console plays of it, comes closest to the input.
#pragma once

#include "formats/brr.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace formats {

struct QualityOptions {
    // Sample index (into the samples given) where the loop begins; it must be a multiple of
    // kBrrSamplesPerBlock (the caller pads the front with silence to get there) and lie
    // before the end of the samples; the encoders refuse it otherwise.
    std::optional<std::size_t> loop_start;
    // The pitch the sample will be played at (the DSP's pitch register), which the as-heard
    // encoder aims at; with top_pitch, the lowest of the pitches it will be played at.
    std::uint32_t pitch = 0x1000;
    // The highest pitch it will be played at, when the game plays it at many notes: the
    // as-heard encoder then aims at every pitch from `pitch` to this one.
    std::optional<std::uint32_t> top_pitch = std::nullopt;
};

// Why a search encoder encoded nothing.
enum class QualityStatus {
    ok,
    loop_start_off_block, // the loop start is no block boundary inside the samples
    widths_not_offered,   // encode_brr_beam has no search of the widths asked for
};

// A search encoder's blocks (no length prefix), or why there are none.
struct Encoded {
    QualityStatus status = QualityStatus::ok;
    std::vector<std::uint8_t> blocks; // empty unless ok
    explicit operator bool() const { return status == QualityStatus::ok; }
};

// The block a search encoder's loop point names, for a loop from sample `loop_start`: the
// encoders unroll the loop by one block (its first block comes again after its last, which
// carries the end and loop flags), and the loop starts at the block after the first, whose
// history is (nearly) the same on every pass. 9 bytes more, and no block forced to filter 0.
constexpr std::size_t encoded_loop_block(std::size_t loop_start) {
    return loop_start / kBrrSamplesPerBlock + 1;
}

// Encodes every sample (a last partial block is padded with zeros) choosing filter, range
// and nibbles so that the chip's decoding comes closest to the input; the first block uses
// filter 0. With a loop, unrolled as encoded_loop_block() says, the last block carries the
// end and loop flags. Without one the DSP
// would silence the voice before the last samples are played, so silence follows the sound
// up to blocks_before_end() blocks (formats/dsp_voice.h), then one silent block with the end
// flag, which is never played. Gives the blocks only (no length prefix). A beam search: the few
// best ways through the blocks so far are carried on, each block tried under every filter near its
// best ranges, and inside a block each value may take the nibble one step past the nearest when
// that pays later. No value is taken that makes the DSP's interpolation wrap at pitch 0x1000 (three
// decoded samples near full scale in a row flip to the other rail when played). Every sample lies
// within one step (2^range) of the input, or as close as any nibble that keeps the interpolation
// from wrapping comes; on whole blocks within half scale the chip plays the result at least as
// close to the input as encode_brr's.
Encoded encode_brr_quality(std::span<const std::int16_t> samples,
                           const QualityOptions& options = {});

// Encodes so that what the console plays comes closest to the input: the decoded samples
// run through the DSP's Gaussian interpolation (formats/brr_dsp_interpolate.h) and compared
// with the input two samples later; above pitch 0x1000 with the input's band that the pitch
// can play without aliases (dsp_aim::playable_band). The interpolation is a low-pass, so the
// stream is pre-emphasised: decoded without interpolation it sounds brighter than the input.
// The same search, layout and flags as encode_brr_quality, and no value that makes the
// interpolation wrap (which encode_brr_quality avoids as well).
Encoded encode_brr_as_heard(std::span<const std::int16_t> samples,
                            const QualityOptions& options = {});

// How widely the quality encoder searches: the ways through the blocks it keeps from one
// block to the next, and the paths through one block's values (each value the nearest nibble
// or the next one past the input). Past 4 and 2 each tenth of a dB costs more time than the
// one before it; bench/README.md ("What the search width buys") holds the measurements.
struct BeamWidths {
    std::size_t blocks;
    std::size_t values;
};
inline constexpr BeamWidths kQualityWidths{4, 2};
// Aiming at what is heard, the paths through a block's values count for more (the error of
// a value shows only one sample later, mixed with its neighbours'), and past 8 and 4 the
// trails do, up to 10 and 4: with the sound followed by its end block, 10, 11 and 12 trails
// reach the same mean as heard on the bench corpus within 0.01 dB, 10 in 0.85 times 12's time,
// which keeps the search within 4.5 times -q's (bench/README.md, "Aiming at what is heard",
// "Wider, and how far the search goes" and "Samples that play whole").
inline constexpr BeamWidths kAsHeardWidths{10, 4};

// The quality encoder's search at other widths, for measuring what width buys: one of
// beam_widths_offered(), else it refuses them (widths_not_offered).
Encoded encode_brr_beam(std::span<const std::int16_t> samples, BeamWidths widths,
                        const QualityOptions& options = {});
std::span<const BeamWidths> beam_widths_offered();

// The simple search that the quality encoder is measured against: each block on its own, every
// filter and range tried with the history the blocks before it left, each nibble rounded to
// the nearest value the chip can decode (wrap included). Same layout and flags as
// encode_brr_quality.
Encoded encode_brr_full_search(std::span<const std::int16_t> samples,
                               const QualityOptions& options = {});

// What the as-heard encoder is measured against: the same aim, searched plainly. Each block
// on its own from the history the blocks before it left, under every filter and every range,
// four paths through its values (each value the nearest nibble to its target or the next one
// past it); the best block is kept. Slow; same layout and flags as encode_brr_as_heard.
Encoded encode_brr_as_heard_plain(std::span<const std::int16_t> samples,
                                  const QualityOptions& options = {});

} // namespace formats
