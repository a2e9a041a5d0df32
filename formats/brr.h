// The BRR sample file: a 2-byte little-endian length prefix (the number of bytes after it),
// then 9-byte blocks of one header byte and eight data bytes, each data byte carrying two
// 4-bit samples, high nibble first. Decoding and encoding are pure functions over memory so
// that the programs, the fuzzers and the benchmarks all drive the same code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace formats {

constexpr std::size_t kBrrPrefixSize = 2;
constexpr std::size_t kBrrBlockSize = 9;
constexpr std::size_t kBrrDataBytes = 8;
constexpr std::size_t kBrrSamplesPerBlock = 16;

// The decoder's sample buffer holds 65,536 samples: 4,096 blocks.
constexpr std::size_t kBrrMaxDecodedBlocks = 4096;
constexpr std::size_t kBrrMaxDecodedSamples = kBrrMaxDecodedBlocks * kBrrSamplesPerBlock;

// The length prefix is 16 bits wide, so it can count at most this many whole blocks.
constexpr std::size_t kBrrMaxPrefixedBlocks = 0xFFFF / kBrrBlockSize;

// Header byte fields.
constexpr std::uint8_t kBrrEndFlag = 0x01;
constexpr std::uint8_t kBrrLoopFlag = 0x02;
constexpr unsigned kBrrFilterShift = 2;
constexpr unsigned kBrrFilterMask = 0x3;
constexpr unsigned kBrrRangeShift = 4;
constexpr unsigned kBrrRangeMask = 0xF;

// The largest range the encoder needs: 8 << 12 covers every 16-bit sample.
constexpr unsigned kBrrMaxEncodedRange = 12;

struct BrrHeader {
    bool end = false;
    bool loop = false; // stored, but gives the decoder nothing to do
    unsigned filter = 0;
    unsigned range = 0;
};

constexpr BrrHeader parse_brr_header(std::uint8_t byte) {
    return {(byte & kBrrEndFlag) != 0, (byte & kBrrLoopFlag) != 0,
            (byte >> kBrrFilterShift) & kBrrFilterMask, (byte >> kBrrRangeShift) & kBrrRangeMask};
}

// The two samples decoded just before the next one, across block boundaries; zero before
// the first sample of a file.
struct BrrHistory {
    std::int32_t s1 = 0; // the previous sample
    std::int32_t s2 = 0; // the one before that
};

// The prediction of a filter, exact and truncated toward zero (not clamped to 16 bits).
std::int32_t brr_prediction(unsigned filter, std::int32_t s1, std::int32_t s2);

// One sample from its 4-bit value (-8..7): the nibble shifted by the range plus the
// prediction, computed exactly and saturated to the 16-bit range.
std::int16_t decode_brr_sample(int nibble, unsigned range, unsigned filter, std::int32_t s1,
                               std::int32_t s2);

// Decodes one 9-byte block into 16 samples, carrying the history on to the next block.
void decode_brr_block(std::span<const std::uint8_t, kBrrBlockSize> block, BrrHistory& history,
                      std::span<std::int16_t, kBrrSamplesPerBlock> out);

using BrrBlockBytes = std::span<const std::uint8_t, kBrrBlockSize>;

// The most blocks a decoder takes from this many bytes: whole blocks only, at most
// kBrrMaxDecodedBlocks.
constexpr std::size_t decoded_block_limit(std::size_t bytes) {
    return std::min(bytes / kBrrBlockSize, kBrrMaxDecodedBlocks);
}

// Walks the blocks that follow the length prefix as every decoder does: up to
// decoded_block_limit of them, the first one with the end flag being the last. `each` gets
// each block and its index in order; returns how many blocks it got.
template <class Each>
std::size_t for_each_decoded_block(std::span<const std::uint8_t> blocks, Each each) {
    std::size_t limit = decoded_block_limit(blocks.size());
    std::size_t decoded = 0;
    while (decoded < limit) {
        auto block = blocks.subspan(decoded * kBrrBlockSize).first<kBrrBlockSize>();
        each(block, decoded);
        ++decoded;
        if (parse_brr_header(block[0]).end) break;
    }
    return decoded;
}

// The samples of every block that for_each_decoded_block walks, decoded one block at a time
// by decode_block(block, history, out) with the history carried from block to block.
template <class History, class DecodeBlock>
std::vector<std::int16_t> decode_blocks(std::span<const std::uint8_t> blocks,
                                        DecodeBlock decode_block) {
    std::vector<std::int16_t> samples(decoded_block_limit(blocks.size()) * kBrrSamplesPerBlock);
    History history;
    std::size_t decoded = for_each_decoded_block(blocks, [&](BrrBlockBytes block, std::size_t i) {
        std::span<std::int16_t> out = std::span(samples).subspan(i * kBrrSamplesPerBlock);
        decode_block(block, history, out.first<kBrrSamplesPerBlock>());
    });
    samples.resize(decoded * kBrrSamplesPerBlock);
    return samples;
}

// Decodes the blocks that follow the length prefix. Stops after the block with the end flag,
// after kBrrMaxDecodedBlocks blocks, or at the end of the input, where an incomplete block
// is dropped.
std::vector<std::int16_t> decode_brr(std::span<const std::uint8_t> blocks);

// The smallest range (0..12) for which every sample s of a block has
// -2^(range+3) <= s < 2^(range+3).
unsigned brr_encode_range(std::span<const std::int16_t, kBrrSamplesPerBlock> samples);

// One block with filter 0 and no loop flag; each nibble is the sample shifted right
// arithmetically by the block's range.
void encode_brr_block(std::span<const std::int16_t, kBrrSamplesPerBlock> samples, bool last,
                      std::span<std::uint8_t, kBrrBlockSize> out);

// The whole BRR sample file: the length prefix, then one block per 16 samples (a trailing
// partial block is dropped) with the end flag on the last block only. At most
// kBrrMaxPrefixedBlocks blocks are written, so the prefix always counts them truly.
std::vector<std::uint8_t> encode_brr(std::span<const std::int16_t> samples);

} // namespace formats
