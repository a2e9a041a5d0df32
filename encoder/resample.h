// Sample-rate conversion of a whole mono 16-bit signal in memory, by libsoxr.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace encoder {

// The library that resamples, loaded only by a run that resamples.
constexpr const char* kSoxrSoname = "libsoxr.so.0";

// Why libsoxr cannot be loaded; nothing when it can.
std::optional<std::string> resampler_missing();

// The signal at to_rate: round(in.size() x to_rate / from_rate) samples, band-limited with
// libsoxr's very high quality filter, clipped to 16 bits, without dither (so a run is
// repeatable). Nothing when the library refuses or cannot be loaded.
std::optional<std::vector<std::int16_t>> resample(std::span<const std::int16_t> in,
                                                  std::uint32_t from_rate, std::uint32_t to_rate);

// How many input samples at from_rate give at least `wanted` samples at to_rate, with the
// filter's reach past them: resampling only these changes none of the first `wanted`
// samples, so an input far longer than the encoder takes is not resampled in full.
std::size_t resample_input_needed(std::size_t wanted, std::uint32_t from_rate,
                                  std::uint32_t to_rate);

// A loop made whole blocks: the signal resampled by `ratio` so that its loop, from loop_start
// to its end, is as long as asked (a whole number of blocks), the loop itself taken from the
// signal resampled
// as if it went round and round, so that its last sample leads into its first as the samples
// within it lead into each other.
struct WholeLoop {
    std::vector<std::int16_t> samples;
    std::size_t loop_start = 0;
    std::size_t loop_length = 0;
    double ratio = 1; // loop_length over the loop's length before
};

// The loop of `in` from loop_start (< in.size()) to its end, resampled to loop_length
// samples. Nothing when libsoxr refuses or cannot be loaded.
std::optional<WholeLoop> resample_loop(std::span<const std::int16_t> in, std::size_t loop_start,
                                       std::size_t loop_length);

} // namespace encoder
