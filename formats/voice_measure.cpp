/*
 * Plays the blocks through a DspVoice, sums the squared error against `wanted` for every delay in
 * one pass, and reports the delay with the least noise. Padding the output with silence on both
 * sides lets all delays index one buffer.
 */
#include "formats/voice_measure.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace formats {

namespace {

constexpr std::size_t kDelays = 2 * kMaxHeardDelay + 1;

struct DelayError {
    double noise = 0;
    std::int32_t largest = 0;
};

} // namespace

HeardMeasure measure_played(std::span<const std::int16_t> wanted,
                            std::span<const std::uint8_t> blocks, const VoiceSetting& setting) {
    HeardMeasure measure;
    DspVoice voice(blocks, setting);
    std::vector<std::int16_t> played;
    played.reserve(wanted.size() + kMaxHeardDelay);
    while (played.size() < wanted.size() + kMaxHeardDelay) {
        auto sample = voice.next();
        if (!sample) break;
        played.push_back(*sample);
    }
    measure.wraps = static_cast<std::size_t>(voice.wraps());
    // Silence before key-on and once the voice has stopped.
    played.insert(played.begin(), kMaxHeardDelay, 0);
    // With the silence in front, played[m + d] is output m + d - kMaxHeardDelay. This only
    // lengthens the buffer, when the voice stopped early.
    played.resize(wanted.size() + 2 * kMaxHeardDelay, 0);
    std::array<DelayError, kDelays> by_delay{};
    // Written as a sum because the sizes are unsigned: a `wanted` shorter than the delay compares
    // nothing instead of wrapping around.
    for (std::size_t m = 0; m + kMaxHeardDelay < wanted.size(); ++m) {
        double want = wanted[m];
        measure.signal_energy += want * want;
        for (std::size_t d = 0; d < kDelays; ++d) {
            std::int32_t error = std::abs(std::int32_t{played[m + d]} - wanted[m]);
            // Squared as double: an error of 65535 squared exceeds 32 bits signed.
            by_delay[d].noise += double(error) * error;
            by_delay[d].largest = std::max(by_delay[d].largest, error);
        }
    }
    for (std::size_t d = 0; d < kDelays; ++d)
        if (by_delay[d].noise < by_delay[measure.delay].noise) measure.delay = d;
    measure.noise_energy = by_delay[measure.delay].noise;
    measure.largest_error = by_delay[measure.delay].largest;
    return measure;
}

} // namespace formats
