// A compiled song's notes as a sequence player hears them, for the import's round trip: starts
// and lengths in thirds of a tick (the triplet lengths whole), a tie joined to the note before
// it, `>` (0xD8) an octave up. It knows only what an imported score holds: notes, ties, rests,
// `o`, `<`, `>`, `@`, `v` and `t`; any other byte is reported as foreign.
#pragma once

#include <cstdint>
#include <vector>

namespace support {

struct HeardNote {
    int channel;
    std::int64_t start, length;
    int octave, row, slot, volume;
};

struct HeardTempo {
    std::int64_t start;
    int value;
};

struct Heard {
    std::vector<HeardNote> notes;
    std::vector<HeardTempo> tempos;
    int foreign = 0; // bytes an imported score should not hold
};

Heard hear_block(const std::vector<std::uint8_t>& block);

} // namespace support
