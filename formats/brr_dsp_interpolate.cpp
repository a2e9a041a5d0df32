/*
 * Plays decoded samples through the four-tap interpolation and scores the result against a
 * reference. The vector overload and the measurement both collect from the callback template, so
 * they hear identical output.
 */
#include "formats/brr_dsp_interpolate.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace formats {

std::size_t interpolated_length(std::size_t samples, std::uint32_t pitch) {
    // ceil(samples x 0x1000 / pitch)
    std::uint64_t span = std::uint64_t{samples} << kPitchIndexShift;
    // Rounding up counts a last partial step: 3 samples at pitch 0x2000 give (12288 + 8191) / 8192
    // = 2 outputs, at indices 0 and 2. A pitch of 0 would divide by zero.
    return static_cast<std::size_t>((span + pitch - 1) / pitch);
}

std::vector<std::int16_t> interpolate_dsp(std::span<const std::int16_t> decoded,
                                          std::uint32_t pitch) {
    std::vector<std::int16_t> out;
    out.reserve(interpolated_length(decoded.size(), pitch));
    interpolate_dsp(decoded, pitch, [&](InterpolatedSample s) { out.push_back(s.value); });
    return out;
}

namespace {

struct DelayError {
    double noise = 0;
    std::int32_t largest = 0;
};

} // namespace

HeardMeasure measure_as_heard(std::span<const std::int16_t> reference,
                              std::span<const std::int16_t> decoded) {
    HeardMeasure measure;
    std::vector<std::int16_t> heard;
    heard.reserve(decoded.size());
    interpolate_dsp(decoded, kPitchUnit, [&](InterpolatedSample s) {
        heard.push_back(s.value);
        measure.wraps += s.wrapped ? 1 : 0;
    });
    std::size_t common = std::min(reference.size(), heard.size());
    // Dropping the last 3 keeps i + d inside heard and scores each delay over the same samples.
    // With 3 or fewer in common, nothing is compared and the energies stay 0.
    std::size_t compared = common > kMaxHeardDelay ? common - kMaxHeardDelay : 0;
    std::array<DelayError, kMaxHeardDelay + 1> by_delay{};
    for (std::size_t i = 0; i < compared; ++i) {
        double want = reference[i];
        measure.signal_energy += want * want;
        for (std::size_t d = 0; d <= kMaxHeardDelay; ++d) {
            std::int32_t error = std::abs(std::int32_t{heard[i + d]} - reference[i]);
            // An error can reach 65,535, whose square overflows 32 bits, hence the double.
            by_delay[d].noise += double(error) * error;
            by_delay[d].largest = std::max(by_delay[d].largest, error);
        }
    }
    for (std::size_t d = 0; d <= kMaxHeardDelay; ++d) {
        // The strict comparison keeps the smaller delay on a tie.
        if (by_delay[d].noise < by_delay[measure.delay].noise) measure.delay = d;
    }
    measure.noise_energy = by_delay[measure.delay].noise;
    measure.largest_error = by_delay[measure.delay].largest;
    return measure;
}

} // namespace formats
