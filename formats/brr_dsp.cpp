/*
 * Decodes blocks with the chip's integer arithmetic: each nibble is scaled, added to the filter's
 * prediction, then clamped and wrapped to 15 bits. The history keeps those 15-bit values while the
 * output gets them doubled, so the two scales must not be mixed. One history runs through the
 * whole stream, so blocks have to be decoded in order.
 */
#include "formats/brr_dsp.h"

#include "formats/brr_dsp_core.h"

#include <algorithm>

namespace formats {

namespace {

// A 4-bit two's-complement value to -8..7.
constexpr int sign_extend_nibble(unsigned nibble) {
    // Flipping bit 3 and subtracting 8 leaves 0..7 alone and sends 8..15 to -8..-1: 0xF becomes 7,
    // then -1.
    return static_cast<int>(nibble ^ 8u) - 8;
}

std::int16_t decode_into_history(int nibble, unsigned range, unsigned filter, DspHistory& h) {
    std::int32_t value = decode_dsp_sample(nibble, range, filter, h);
    // Shift p1 down before overwriting it, or both entries would hold the new value.
    h.p2 = h.p1;
    h.p1 = value;
    return dsp_core::output_sample(value);
}

} // namespace

std::int32_t decode_dsp_sample(int nibble, unsigned range, unsigned filter,
                               const DspHistory& history) {
    std::int32_t sum = dsp_core::scaled_nibble(nibble, range & kBrrRangeMask) +
                       dsp_core::prediction(filter & kBrrFilterMask, history.p1, history.p2);
    return dsp_core::clamp_and_wrap(sum);
}

void decode_brr_block_dsp(std::span<const std::uint8_t, kBrrBlockSize> block, DspHistory& history,
                          std::span<std::int16_t, kBrrSamplesPerBlock> out) {
    BrrHeader header = parse_brr_header(block[0]);
    for (std::size_t k = 0; k < kBrrDataBytes; ++k) {
        std::uint8_t byte = block[1 + k];
        out[2 * k] = decode_into_history(sign_extend_nibble(byte >> 4), header.range, header.filter,
                                         history);
        out[2 * k + 1] = decode_into_history(sign_extend_nibble(byte & 0xFu), header.range,
                                             header.filter, history);
    }
}

std::vector<std::int16_t> decode_brr_dsp(std::span<const std::uint8_t> blocks) {
    return decode_blocks<DspHistory>(blocks, decode_brr_block_dsp);
}

} // namespace formats
