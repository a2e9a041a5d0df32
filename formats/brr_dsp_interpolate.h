// What the console plays: its DSP does not output the decoded samples themselves but runs
// them through a four-tap Gaussian interpolation at the note's pitch. At pitch 0x1000 (one
// decoded sample per 32 kHz output sample) that is a fixed low-pass, about 1 dB down at
// 4 kHz and 11 dB at 16 kHz, centred two samples back.
#pragma once

#include "formats/dsp_gaussian.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace formats {

// The pitch register: 14 bits, 0x1000 = one decoded sample per output sample.
constexpr std::uint32_t kPitchUnit = 0x1000;
constexpr std::uint32_t kMinPitch = 1;
constexpr std::uint32_t kMaxPitch = 0x3FFF;
// The counter's fraction that picks the taps: bits 4 to 11.
constexpr unsigned kPitchFractionShift = 4;
constexpr std::uint32_t kPitchFractionMask = 0xFF;
constexpr unsigned kPitchIndexShift = 12;
constexpr unsigned kGaussianShift = 11; // the taps are out of 2048

// The four taps for one fraction, oldest sample first.
struct GaussianTaps {
    std::int32_t oldest;
    std::int32_t older;
    std::int32_t newer;
    std::int32_t newest;
};

constexpr GaussianTaps gaussian_taps(std::uint32_t fraction) {
    constexpr std::uint32_t kHalf = kGaussianTableSize / 2;
    return {kGaussianTable[kHalf - 1 - fraction], kGaussianTable[kGaussianTableSize - 1 - fraction],
            kGaussianTable[kHalf + fraction], kGaussianTable[fraction]};
}

// At pitch 0x1000 the fraction stays 0: 370, 1305, 374, 0.
inline constexpr GaussianTaps kUnitPitchTaps = gaussian_taps(0);

// The first three products' sum, each product shifted right by 11 (toward minus infinity):
// the DSP keeps it in 16 bits, so a sum outside them wraps to the other rail.
constexpr std::int32_t gaussian_partial_sum(const GaussianTaps& taps, std::int32_t oldest,
                                            std::int32_t older, std::int32_t newer) {
    return ((taps.oldest * oldest) >> kGaussianShift) + ((taps.older * older) >> kGaussianShift) +
           ((taps.newer * newer) >> kGaussianShift);
}

constexpr bool partial_sum_wraps(std::int32_t sum) {
    return sum < INT16_MIN || sum > INT16_MAX;
}

struct InterpolatedSample {
    std::int16_t value;
    bool wrapped; // the first three products left 16 bits
};

// One output sample from the four newest decoded samples (each twice the chip's 15-bit
// value, as decode_brr_dsp gives them): the partial sum wrapped to 16 bits, the fourth
// product added, the total clamped to 16 bits and its low bit cleared.
constexpr InterpolatedSample interpolate_sample(const GaussianTaps& taps, std::int32_t oldest,
                                                std::int32_t older, std::int32_t newer,
                                                std::int32_t newest) {
    std::int32_t partial = gaussian_partial_sum(taps, oldest, older, newer);
    auto wrapped = static_cast<std::int16_t>(static_cast<std::uint16_t>(partial & 0xFFFF));
    std::int32_t total = wrapped + ((taps.newest * newest) >> kGaussianShift);
    total = total < INT16_MIN ? INT16_MIN : total > INT16_MAX ? INT16_MAX : total;
    return {static_cast<std::int16_t>(total & ~1), partial_sum_wraps(partial)};
}

// How many output samples a stream of `samples` decoded samples gives at this pitch: every
// counter position m x pitch whose sample index (counter >> 12) lies inside the stream.
std::size_t interpolated_length(std::size_t samples, std::uint32_t pitch);

// The stream as the DSP plays it at this pitch (kMinPitch..kMaxPitch), one output sample
// per 32 kHz tick, the counter starting at 0; samples before the first count as 0. `each`
// is called with every output sample in order.
template <class Each>
void interpolate_dsp(std::span<const std::int16_t> decoded, std::uint32_t pitch, Each&& each) {
    std::size_t count = interpolated_length(decoded.size(), pitch);
    auto at = [&](std::size_t n, std::size_t back) -> std::int32_t {
        return n >= back ? decoded[n - back] : 0;
    };
    for (std::size_t m = 0; m < count; ++m) {
        std::uint64_t counter = std::uint64_t{m} * pitch;
        auto n = static_cast<std::size_t>(counter >> kPitchIndexShift);
        auto fraction =
            static_cast<std::uint32_t>(counter >> kPitchFractionShift) & kPitchFractionMask;
        each(interpolate_sample(gaussian_taps(fraction), at(n, 3), at(n, 2), at(n, 1), at(n, 0)));
    }
}

// The same into a vector.
std::vector<std::int16_t> interpolate_dsp(std::span<const std::int16_t> decoded,
                                          std::uint32_t pitch);

// How a decoded stream sounds at pitch 0x1000 against a reference (the encoder's input):
// the output y against x at the best delay d of 0 to 3 (y[i + d] against x[i], with no
// gain fitted), over the samples both have but the last 3; the wraps are counted over the
// whole output.
struct HeardMeasure {
    double signal_energy = 0;
    double noise_energy = 0;
    std::int32_t largest_error = 0;
    std::size_t delay = 0;
    std::size_t wraps = 0;
};
constexpr std::size_t kMaxHeardDelay = 3;

HeardMeasure measure_as_heard(std::span<const std::int16_t> reference,
                              std::span<const std::int16_t> decoded);

} // namespace formats
