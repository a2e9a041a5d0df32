// What an import tells: per track, what the grid moved, what was left out, what lay outside
// the score's octaves and what the score cannot say; then the instruments and tempo changes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace midi_import {

struct TrackReport {
    int track = 1; // 1 up
    std::string name;
    int notes = 0;
    std::vector<int> channels; // the score channels its notes went to
    int moved = 0;             // notes whose start or end the grid moved
    double largest_move = 0;   // in ticks
    int dropped = 0;           // notes left out (--drop)
    int outside = 0;           // notes moved by octaves into the score's octaves
    int unended = 0;           // notes without a note off, ended at the track's end
    std::map<std::string, int> ignored;
};

struct InstrumentReport {
    std::string program; // "program 5", "drums"
    int slot = 32;
    int sample = 1;
    bool chosen = false;
};

struct ImportReport {
    std::string source;
    std::vector<TrackReport> tracks;
    std::vector<InstrumentReport> instruments;
    int tempo_changes = 0;
    int tempos_clamped = 0; // beyond what `t` takes (1 to 255)
};

std::string report_text(const ImportReport& report);

} // namespace midi_import
