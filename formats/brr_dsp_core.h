// The chip's arithmetic for one sample, inline so that the decoder and the encoder's inner
// loops share it without a call per sample.
#pragma once

#include <algorithm>
#include <cstdint>

namespace formats::dsp_core {

constexpr std::int32_t kClampMin = -32768;
constexpr std::int32_t kClampMax = 32767;

// The chip's smallest and largest 15-bit values.
constexpr std::int32_t kValueMin = -16384;
constexpr std::int32_t kValueMax = 16383;

// Ranges above this one give every nibble the same fixed value.
constexpr unsigned kLargestShiftRange = 12;
// What ranges 13 to 15 decode a negative nibble to (a non-negative one gives 0).
constexpr std::int32_t kHighRangeNegative = -2048;

// The nibble's share of the value: (n << r) >> 1 for r <= 12, and for r = 13 to 15 the chip
// keeps only the sign, -2048 or 0.
constexpr std::int32_t scaled_nibble(int nibble, unsigned range) {
    if (range > kLargestShiftRange) return nibble < 0 ? kHighRangeNegative : 0;
    // n << r as a multiplication, so that no negative value is shifted left.
    return (nibble * (std::int32_t{1} << range)) >> 1;
}

// The filter's share, from the last two 15-bit values p1 and p2 (arithmetic shifts):
//   1: p1 + (-p1 >> 4)                              ~ p1 * 15/16
//   2: 2 p1 + (-3 p1 >> 5) - p2 + (p2 >> 4)         ~ p1 * 61/32 - p2 * 15/16
//   3: 2 p1 + (-13 p1 >> 6) - p2 + (3 p2 >> 4)      ~ p1 * 115/64 - p2 * 13/16
constexpr std::int32_t prediction(unsigned filter, std::int32_t p1, std::int32_t p2) {
    switch (filter) {
    case 1:
        return p1 + ((-p1) >> 4);
    case 2:
        return 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
    case 3:
        return 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
    default:
        return 0;
    }
}

// The sum clamped to 16 bits, then wrapped to 15: int16(s << 1) >> 1. Keeping the low 15
// bits and sign-extending bit 14 is the same: ((s + 2^14) mod 2^15) - 2^14.
constexpr std::int32_t clamp_and_wrap(std::int32_t sum) {
    std::int32_t clamped = std::clamp(sum, kClampMin, kClampMax);
    return ((clamped - kValueMin) & 0x7FFF) + kValueMin;
}

// The 16-bit sample the chip's value stands for: twice the value.
constexpr std::int16_t output_sample(std::int32_t value) {
    return static_cast<std::int16_t>(value * 2);
}

} // namespace formats::dsp_core
