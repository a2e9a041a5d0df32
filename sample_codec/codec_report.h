// What --report prints: counts of a BRR sample and how close the console's decoding of it
// comes to a reference signal.
#pragma once

#include "formats/brr_dsp_interpolate.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sample_codec {

constexpr std::size_t kFilterCount = 4;

struct BrrMeasure {
    std::size_t samples = 0; // decoded by the console's rules
    std::size_t blocks = 0;
    std::array<std::size_t, kFilterCount> blocks_per_filter{};
    bool end_flag = false;    // on the last block decoded
    bool loop_flag = false;   // on the last block decoded
    double signal_energy = 0; // sum of the reference's squares
    double noise_energy = 0;  // sum of the squared differences
    std::int32_t largest_error = 0;
};

// Decodes the blocks (no length prefix) as the console does and compares the result with
// the reference, sample for sample, as far as both go.
BrrMeasure measure_brr(std::span<const std::int16_t> reference,
                       std::span<const std::uint8_t> blocks);

// 10 log10(signal / noise) with two decimals; "inf" when nothing differs.
std::string snr_text(const BrrMeasure& measure);
std::string snr_text(double signal_energy, double noise_energy);

// blockpress --report, after an encoding.
std::string press_report(const BrrMeasure& measure);
// blockthaw --report: the reference is the plain decoding of the same blocks.
std::string thaw_report(const BrrMeasure& measure);

// The line that follows each: how the console plays the result at a pitch against the
// input (blockpress, one line for each pitch aimed at) or at pitch 0x1000 against the
// console's decoding itself (blockthaw).
std::string press_heard_report(std::uint32_t pitch, const formats::HeardMeasure& measure);
std::string thaw_heard_report(const formats::HeardMeasure& measure);

} // namespace sample_codec
