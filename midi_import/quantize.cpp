#include "midi_import/quantize.h"

#include "midi_import/timebase.h"

#include <cstdlib>

namespace midi_import {

namespace {

// The nearest multiple of step units to pulses; a point halfway goes to the later one.
// units = pulses × 48 / ppqn, so the k-th grid point lies at k × step × ppqn / 48 pulses.
Snapped nearest(std::int64_t pulses, int ppqn, std::int64_t step) {
    std::int64_t scaled = pulses * kUnitsPerQuarter; // units × ppqn
    std::int64_t cell = step * ppqn;
    std::int64_t k = (scaled + cell / 2) / cell;
    std::int64_t units = k * step;
    return {units, std::llabs(units * ppqn - scaled)};
}

} // namespace

Snapped snap(std::int64_t pulses, int ppqn, Grid grid) {
    Snapped straight = nearest(pulses, ppqn, kStraightStep);
    if (grid == Grid::straight) return straight;
    Snapped triplet = nearest(pulses, ppqn, kTripletStep);
    if (grid == Grid::triplet) return triplet;
    return triplet.moved < straight.moved ? triplet : straight;
}

double move_in_ticks(std::int64_t moved, int ppqn) {
    return static_cast<double>(moved) / (static_cast<double>(kUnitsPerTick) * ppqn);
}

} // namespace midi_import
