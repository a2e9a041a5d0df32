// The DSP's mix of its voices into the two output channels, without echo: each voice times
// its left and right volume registers (signed 8-bit) >> 7, added into that side's sum with a
// 16-bit clamp after each voice, then the sum times the main volume >> 7, clamped again.
#pragma once

#include <algorithm>
#include <cstdint>

namespace player {

inline constexpr int kVolumeShift = 7;

constexpr std::int32_t clamp16(std::int32_t v) {
    return std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX);
}

struct VoiceVolume {
    int left = 0, right = 0; // -128..127
};

struct StereoSum {
    std::int32_t left = 0, right = 0;
    // sum = clamp16(sum + (voice * vol) >> 7), a side at a time.
    void add(std::int16_t voice, const VoiceVolume& volume) {
        left = clamp16(left + ((voice * volume.left) >> kVolumeShift));
        right = clamp16(right + ((voice * volume.right) >> kVolumeShift));
    }
    // out = clamp16((sum * main) >> 7).
    StereoSum main(int volume) const {
        return {clamp16((left * volume) >> kVolumeShift),
                clamp16((right * volume) >> kVolumeShift)};
    }
};

} // namespace player
