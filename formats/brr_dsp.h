// BRR as the console's sound chip decodes it; the encoders that aim at this decoding are in
// formats/brr_quality.h. The chip keeps 15-bit samples and wraps where the plain decoder
// saturates; every sample below is twice the chip's 15-bit value, so full scale stays full scale.
#pragma once

#include "formats/brr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace formats {

// The chip's history: its last two decoded 15-bit values.
struct DspHistory {
    std::int32_t p1 = 0;
    std::int32_t p2 = 0;
};

// One 4-bit value (-8..7) of a block with this range and filter, decoded as the chip does;
// returns the new 15-bit value (it becomes the history's p1).
std::int32_t decode_dsp_sample(int nibble, unsigned range, unsigned filter,
                               const DspHistory& history);

// Decodes one block into 16 samples (each twice the 15-bit value), carrying the history.
void decode_brr_block_dsp(std::span<const std::uint8_t, kBrrBlockSize> block, DspHistory& history,
                          std::span<std::int16_t, kBrrSamplesPerBlock> out);

// The blocks that follow the length prefix, with the same stopping rules as decode_brr.
std::vector<std::int16_t> decode_brr_dsp(std::span<const std::uint8_t> blocks);

} // namespace formats
