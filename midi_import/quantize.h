// Times of a MIDI file put on the score's grid: the 64th note, the 48th (triplet) note, or, for
// each point on its own, whichever of the two lies nearer.
#pragma once

#include <cstdint>

namespace midi_import {

enum class Grid { straight, triplet, both };

// A time in pulses (ppqn to a quarter note) on the grid, in units (thirds of a tick).
struct Snapped {
    std::int64_t units = 0;
    // How far it moved, in units × ppqn (exact: the pulses are units × ppqn / 48).
    std::int64_t moved = 0;
};

Snapped snap(std::int64_t pulses, int ppqn, Grid grid);

// A move in units × ppqn, in ticks.
double move_in_ticks(std::int64_t moved, int ppqn);

} // namespace midi_import
