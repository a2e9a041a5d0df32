// What the quality encoders aim at, for their search (formats/brr_quality.cpp): for each
// sample a target that the nearest nibble rounds towards, and the error that a decoded value
// costs. Both refuse a value whose interpolation at pitch 0x1000 would wrap: the DSP sums the
// first three products in 16 bits, and three decoded samples near full scale flip to the
// other rail, a full-scale click.
#pragma once

#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace formats::dsp_aim {

constexpr std::int64_t kRefused = std::numeric_limits<std::int64_t>::max();

// The partial sum of the output whose newest tap meets `value`; the history holds the two
// values before it (15-bit values: the DSP's samples are twice them).
constexpr std::int32_t partial_sum(const DspHistory& history, std::int32_t value) {
    return gaussian_partial_sum(kUnitPitchTaps, 2 * history.p2, 2 * history.p1, 2 * value);
}

// Below this (15-bit) size no value can make the sum wrap, whatever came before it: full
// scale in the two older taps gives at most 5,920 + 20,880 and 374 x 31,998 / 2048 adds
// 5,843, 32,643 in all (-32,647 the other way, each product rounded down).
constexpr std::int32_t kSafeValue = 16000;

constexpr bool wraps(const DspHistory& history, std::int32_t value) {
    if (value < kSafeValue && value > -kSafeValue) return false;
    return partial_sum_wraps(partial_sum(history, value));
}

// The decoded samples against the input, sample for sample.
struct PlainAim {
    // The error of a block under filter 0 does not depend on the history it starts from.
    static constexpr bool kErrorFollowsHistory = false;
    std::span<const std::int32_t> input;

    std::int32_t target(std::size_t k, const DspHistory&) const { return input[k]; }
    std::int64_t error(std::size_t k, const DspHistory& history, std::int32_t value) const {
        if (wraps(history, value)) return kRefused;
        std::int64_t difference = std::int64_t{input[k]} - 2 * std::int64_t{value};
        return difference * difference;
    }
};

// The interpolation's output at pitch 0x1000 against the input. Choosing s[k] completes the
// output centred on s[k-1]: h[k-1] = (370 s[k-2] + 1305 s[k-1] + 374 s[k]) / 2048, which is
// compared with x[k-1] (the DSP's delay of two samples). The target for s[k] is the value
// that minimises the squared error of h[k-1], h[k] and h[k+1] together, taking the later
// samples s[k+1], s[k+2] at the ideal pre-emphasised stream e (the one whose interpolation
// is x exactly, clipped to 16 bits):
//   s[k] = (c[k] - a s[k-2] - b s[k-1]) with a, b fixed and c[k] from x and e.
struct HeardAim {
    static constexpr bool kErrorFollowsHistory = true;
    // a, b and c in fixed point, kFractionBits after the point: the target is a sum of
    // integer products, as cheap as the rest of the search's arithmetic.
    static constexpr unsigned kFractionBits = 20;
    std::span<const std::int32_t> input;     // x, with two zeros past the end
    std::span<const std::int64_t> lookahead; // c
    std::int64_t older_weight = 0;           // a
    std::int64_t newer_weight = 0;           // b

    std::int32_t target(std::size_t k, const DspHistory& history) const {
        constexpr std::int64_t kHalf = std::int64_t{1} << (kFractionBits - 1);
        std::int64_t value = lookahead[k] - older_weight * (2 * history.p2) -
                             newer_weight * (2 * history.p1) + kHalf;
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(value >> kFractionBits, INT16_MIN, INT16_MAX));
    }
    std::int64_t error(std::size_t k, const DspHistory& history, std::int32_t value) const {
        std::int32_t sum = partial_sum(history, value);
        if (partial_sum_wraps(sum)) return kRefused;
        if (k == 0) return 0; // h[-1] stands for no input sample
        std::int64_t difference = std::int64_t{input[k - 1]} - (sum & ~1);
        return difference * difference;
    }
};

// The arrays a HeardAim reads, and the pre-emphasised stream that guesses the ranges.
struct HeardTargets {
    std::vector<std::int32_t> input;
    std::vector<std::int64_t> lookahead;
    std::vector<std::int32_t> emphasised;
    HeardAim aim() const;
};

// For `padded` samples (the input, padded with zeros to whole blocks).
HeardTargets heard_targets(std::span<const std::int32_t> padded);

// The pitch register's value that plays one decoded sample per output sample.
constexpr std::uint32_t kUnitPitch = 0x1000;

// The input as the DSP can play it at `pitch`: above 0x1000 the DSP steps over decoded
// samples and every frequency above 16 kHz x 0x1000 / pitch folds back into the band as an
// alias, the pre-emphasised treble loudest of all. Those frequencies are taken out (a
// windowed-sinc low-pass) so that the encoder spends nothing on them. At 0x1000 and below
// nothing folds back, and the samples are returned as they are.
std::vector<std::int32_t> playable_band(std::span<const std::int32_t> samples, std::uint32_t pitch);

// What the as-heard aim plays at every pitch from `low` to `high`, as the input to
// heard_targets(). The band that no pitch of the range folds back is aimed at as heard; what
// folds back even at `low` is left out. The band between folds back at `high` only, and there
// the pitches disagree: the top pitch plays every r-th output of pitch 0x1000 (r = high /
// 0x1000) and wants none of that band in them, 0x1000 wants all of it. So the aim takes the
// band in full at the samples the top pitch does not play, and as -q carries it (a little
// less) at those it does; at a top pitch that is no multiple of 0x1000 its outputs fall
// everywhere, and every sample is aimed at so. Where the whole range lies at or below 0x1000
// nothing folds back: the samples are returned as they are.
std::vector<std::int32_t> range_band(std::span<const std::int32_t> samples, std::uint32_t low,
                                     std::uint32_t high);

} // namespace formats::dsp_aim
