// Time in the importer: thirds of a tick, so that the triplet lengths (3, 6, 12, 24, 48) are
// whole numbers; 64 ticks, 192 units, to a whole note, 48 to a quarter note.
#pragma once

#include <cstdint>

namespace midi_import {

inline constexpr int kUnitsPerTick = 3;
inline constexpr int kTicksPerWhole = 64;
inline constexpr std::int64_t kUnitsPerWhole = kTicksPerWhole * kUnitsPerTick;
inline constexpr std::int64_t kUnitsPerQuarter = kUnitsPerWhole / 4;
// The straight grid is the 64th note, the triplet grid the 48th.
inline constexpr std::int64_t kStraightStep = kUnitsPerWhole / 64;
inline constexpr std::int64_t kTripletStep = kUnitsPerWhole / 48;

} // namespace midi_import
