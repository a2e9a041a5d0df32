// The event stream as a Standard MIDI File (type 1, written with libsmf): a track of tempo
// and loop markers, then a track a channel with its name, a program change for each
// instrument, volume and pan as controllers 7 and 10, and each note on and off at its exact
// units. The file's division is 48 ticks a quarter note: one MIDI tick is one unit, so that
// the triplet lengths are whole ticks as well.
#pragma once

#include "io/refusal.h"
#include "player/assumptions.h"
#include "player/sequence.h"

#include <array>
#include <cstdint>
#include <vector>

namespace player {

inline constexpr int kMidiDivision = kUnitsPerQuarter; // 48

struct MidiOptions {
    Assumptions assumptions;
    std::array<bool, 8> plays{true, true, true, true, true, true, true, true};
    std::int64_t from = 0; // units: the file starts here
};

// The MIDI key of a note: o4c is 60, middle C; nothing outside 0..127.
std::optional<int> midi_key(const Note& note);

// The file's bytes; refused when libsmf cannot make them.
io::Expected<std::vector<std::uint8_t>> midi_file(const Sequence& sequence,
                                                  const MidiOptions& options);

} // namespace player
