// Time in the importer is the sequence player's: thirds of a tick, so that the triplet lengths
// (3, 6, 12, 24, 48) are whole numbers; 64 ticks, 192 units, to a whole note.
#pragma once

#include "player/sequence.h"

#include <cstdint>

namespace midi_import {

inline constexpr int kUnitsPerTick = player::kUnitsPerTick;
inline constexpr int kTicksPerWhole = player::kTicksPerWhole;
inline constexpr std::int64_t kUnitsPerWhole = player::kUnitsPerWhole;
inline constexpr std::int64_t kUnitsPerQuarter = player::kUnitsPerQuarter;
// The straight grid is the 64th note, the triplet grid the 48th.
inline constexpr std::int64_t kStraightStep = kUnitsPerWhole / 64;
inline constexpr std::int64_t kTripletStep = kUnitsPerWhole / 48;

} // namespace midi_import
