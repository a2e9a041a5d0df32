/*
 * Measures a decoded BRR sample against a reference signal and turns the figures into report text.
 * One BrrMeasure is filled by a pass over the block headers and a pass over the samples, and the
 * report functions only read it. The played-back reports take a HeardMeasure instead and share the
 * same SNR wording.
 */
#include "sample_codec/codec_report.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sample_codec {

namespace {

std::string filter_counts(const BrrMeasure& measure) {
    std::string text = "Blocks per filter:";
    for (std::size_t filter = 0; filter < kFilterCount; ++filter) {
        // Counts of 3, 0, 1 and 0 read "Blocks per filter: 0: 3, 1: 0, 2: 1, 3: 0".
        text += (filter == 0 ? " " : ", ") + std::to_string(filter) + ": " +
                std::to_string(measure.blocks_per_filter[filter]);
    }
    return text + "\n";
}

// The caller must pass a count whose blocks all lie inside the span. The flags are overwritten at
// each block, so those of the last one remain; with a count of 0 they stay false.
void count_blocks(std::span<const std::uint8_t> blocks, std::size_t count, BrrMeasure& measure) {
    measure.blocks = count;
    for (std::size_t b = 0; b < count; ++b) {
        auto header = formats::parse_brr_header(blocks[b * formats::kBrrBlockSize]);
        ++measure.blocks_per_filter[header.filter];
        measure.end_flag = header.end;
        measure.loop_flag = header.loop;
    }
}

} // namespace

BrrMeasure measure_brr(std::span<const std::int16_t> reference,
                       std::span<const std::uint8_t> blocks) {
    BrrMeasure measure;
    std::vector<std::int16_t> decoded = formats::decode_brr_dsp(blocks);
    measure.samples = decoded.size();
    // The count comes from what was decoded, not from the size of the input, so blocks the decoder
    // did not reach are left out.
    count_blocks(blocks, decoded.size() / formats::kBrrSamplesPerBlock, measure);
    // Samples past the shorter signal add neither signal nor noise.
    std::size_t common = std::min(reference.size(), decoded.size());
    for (std::size_t i = 0; i < common; ++i) {
        double want = reference[i];
        std::int32_t error = std::abs(std::int32_t(decoded[i]) - reference[i]);
        measure.signal_energy += want * want;
        // Squared as double: 32767 against -32768 differs by 65535, whose square does not fit in
        // 32 bits.
        measure.noise_energy += double(error) * error;
        measure.largest_error = std::max(measure.largest_error, error);
    }
    return measure;
}

std::string snr_text(double signal_energy, double noise_energy) {
    // Tested before the signal, so that two silent or empty signals give "inf" and nothing is
    // divided by zero.
    if (noise_energy == 0) return "inf";
    if (signal_energy == 0) return "-inf";
    char text[32];
    // A signal energy of 1000000 over a noise energy of 100 is a ratio of 10000, printed as
    // "40.00".
    std::snprintf(text, sizeof text, "%.2f", 10 * std::log10(signal_energy / noise_energy));
    return text;
}

std::string snr_text(const BrrMeasure& measure) {
    return snr_text(measure.signal_energy, measure.noise_energy);
}

std::string press_report(const BrrMeasure& measure) {
    return "\nSamples: " + std::to_string(measure.samples) +
           ", blocks: " + std::to_string(measure.blocks) + "\nAs the console decodes it: SNR " +
           snr_text(measure) + " dB, largest error " + std::to_string(measure.largest_error) +
           "\n" + filter_counts(measure);
}

std::string thaw_report(const BrrMeasure& measure) {
    auto flag = [](bool set) { return set ? "set" : "clear"; };
    return "Samples: " + std::to_string(measure.samples) +
           ", blocks: " + std::to_string(measure.blocks) + "\n" + filter_counts(measure) +
           "Last block: end flag " + flag(measure.end_flag) + ", loop flag " +
           flag(measure.loop_flag) + "\nConsole's decoding against the plain one: SNR " +
           snr_text(measure) + " dB, largest difference " + std::to_string(measure.largest_error) +
           "\n";
}

namespace {

std::string heard_text(const formats::HeardMeasure& measure, const char* error_name) {
    return "SNR " + snr_text(measure.signal_energy, measure.noise_energy) + " dB, " + error_name +
           " " + std::to_string(measure.largest_error) + ", interpolation wraps " +
           std::to_string(measure.wraps) + "\n";
}

} // namespace

std::string press_heard_report(std::uint32_t pitch, const formats::HeardMeasure& measure) {
    // Room for 0x3FFF, the largest 14-bit pitch: six characters and the terminator.
    char name[8];
    std::snprintf(name, sizeof name, "0x%04X", unsigned(pitch));
    return std::string("As the console plays it at pitch ") + name + ": " +
           heard_text(measure, "largest error");
}

// The pitch is fixed in the text, so the measure must have been taken at 0x1000.
std::string thaw_heard_report(const formats::HeardMeasure& measure) {
    return "Played at pitch 0x1000 against the console's decoding: " +
           heard_text(measure, "largest difference");
}

} // namespace sample_codec
