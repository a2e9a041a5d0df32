#include "formats/brr.h"

#include "formats/bytes.h"

#include <algorithm>
#include <bit>

namespace formats {

namespace {

constexpr std::int32_t kSampleMin = -32768;
constexpr std::int32_t kSampleMax = 32767;

// A filter predicts p = (c1 * s1 + c2 * s2) / 2^shift, the division truncating toward zero.
struct BrrFilter {
    std::int32_t c1;
    std::int32_t c2;
    unsigned shift;
};

constexpr BrrFilter kBrrFilters[4] = {
    {0, 0, 0},     // 0: no prediction
    {15, 0, 4},    // 1: s1 * 15/16
    {61, -30, 5},  // 2: s1 * 61/32 - s2 * 15/16
    {115, -52, 6}, // 3: s1 * 115/64 - s2 * 13/16
};

// x / 2^shift truncated toward zero: a negative x is biased by 2^shift - 1 first, because the
// arithmetic shift alone would round toward minus infinity (-1500 >> 4 is -94, not -93).
constexpr std::int32_t divide_toward_zero(std::int32_t x, unsigned shift) {
    std::int32_t bias = (x >> 31) & ((std::int32_t{1} << shift) - 1);
    return (x + bias) >> shift;
}

constexpr std::int32_t predict(const BrrFilter& f, std::int32_t s1, std::int32_t s2) {
    // |c1 * s1 + c2 * s2| <= 167 * 32768: exact in 32 bits.
    return divide_toward_zero(f.c1 * s1 + f.c2 * s2, f.shift);
}

// A 4-bit two's-complement value to -8..7: flipping the sign bit and subtracting 8 maps
// 0..7 to 0..7 and 8..15 to -8..-1.
constexpr int sign_extend_nibble(unsigned nibble) {
    return static_cast<int>(nibble ^ 8u) - 8;
}

constexpr std::int16_t saturate(std::int32_t x) {
    return static_cast<std::int16_t>(std::clamp(x, kSampleMin, kSampleMax));
}

constexpr std::int16_t decode_one(int nibble, unsigned range, const BrrFilter& f, BrrHistory& h) {
    // n * 2^range: at most 8 * 2^15 in magnitude, exact in 32 bits.
    std::int32_t scaled = nibble * (std::int32_t{1} << range);
    std::int16_t sample = saturate(scaled + predict(f, h.s1, h.s2));
    h.s2 = h.s1;
    h.s1 = sample;
    return sample;
}

} // namespace

std::int32_t brr_prediction(unsigned filter, std::int32_t s1, std::int32_t s2) {
    return predict(kBrrFilters[filter & kBrrFilterMask], s1, s2);
}

std::int16_t decode_brr_sample(int nibble, unsigned range, unsigned filter, std::int32_t s1,
                               std::int32_t s2) {
    BrrHistory history{s1, s2};
    return decode_one(nibble, range & kBrrRangeMask, kBrrFilters[filter & kBrrFilterMask], history);
}

void decode_brr_block(std::span<const std::uint8_t, kBrrBlockSize> block, BrrHistory& history,
                      std::span<std::int16_t, kBrrSamplesPerBlock> out) {
    BrrHeader header = parse_brr_header(block[0]);
    const BrrFilter& filter = kBrrFilters[header.filter];
    for (std::size_t k = 0; k < kBrrDataBytes; ++k) {
        std::uint8_t byte = block[1 + k];
        out[2 * k] = decode_one(sign_extend_nibble(byte >> 4), header.range, filter, history);
        out[2 * k + 1] = decode_one(sign_extend_nibble(byte & 0xFu), header.range, filter, history);
    }
}

std::vector<std::int16_t> decode_brr(std::span<const std::uint8_t> blocks) {
    return decode_blocks<BrrHistory>(blocks, decode_brr_block);
}

unsigned brr_encode_range(std::span<const std::int16_t, kBrrSamplesPerBlock> samples) {
    // s >> r is 0 or -1 exactly when -2^r <= s < 2^r, that is when s ^ (s >> 15) (s for
    // s >= 0, -s - 1 below) has at most r significant bits. OR-ing those folded values gives
    // the widest of them, so the block needs r = max(bit_width, 3) and range r - 3.
    unsigned folded = 0;
    for (std::int16_t s : samples) {
        folded |= static_cast<std::uint16_t>(s ^ (s >> 15));
    }
    unsigned width = static_cast<unsigned>(std::bit_width(folded));
    return std::max(width, 3u) - 3;
}

void encode_brr_block(std::span<const std::int16_t, kBrrSamplesPerBlock> samples, bool last,
                      std::span<std::uint8_t, kBrrBlockSize> out) {
    unsigned range = brr_encode_range(samples);
    out[0] = static_cast<std::uint8_t>((range << kBrrRangeShift) | (last ? kBrrEndFlag : 0));
    for (std::size_t k = 0; k < kBrrDataBytes; ++k) {
        // n = floor(s / 2^range), kept to its low four bits.
        unsigned high = static_cast<unsigned>(samples[2 * k] >> range) & 0xFu;
        unsigned low = static_cast<unsigned>(samples[2 * k + 1] >> range) & 0xFu;
        out[1 + k] = static_cast<std::uint8_t>((high << 4) | low);
    }
}

std::vector<std::uint8_t> encode_brr(std::span<const std::int16_t> samples) {
    std::size_t count = std::min(samples.size() / kBrrSamplesPerBlock, kBrrMaxPrefixedBlocks);
    std::vector<std::uint8_t> file(kBrrPrefixSize + count * kBrrBlockSize);
    store_u16le(file.data(), static_cast<std::uint32_t>(count * kBrrBlockSize));
    for (std::size_t b = 0; b < count; ++b) {
        auto in = samples.subspan(b * kBrrSamplesPerBlock).first<kBrrSamplesPerBlock>();
        auto out = std::span(file).subspan(kBrrPrefixSize + b * kBrrBlockSize);
        encode_brr_block(in, b + 1 == count, out.first<kBrrBlockSize>());
    }
    return file;
}

} // namespace formats
