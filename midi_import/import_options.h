// How an import is told what to do: the grid, which tracks go where, which are left out, and
// which instrument plays each program; read from the command line or a manifest's table.
#pragma once

#include "midi_import/instruments.h"
#include "midi_import/quantize.h"

#include "io/refusal.h"
#include "player/assumptions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace midi_import {

// A part of the MIDI file: a track (1 up), or one MIDI channel (1 to 16) of it.
struct Source {
    int track = 1;
    std::optional<int> channel; // 0 to 15
    bool operator==(const Source&) const = default;
};

struct Placement {
    Source source;
    int channel = 1; // the score channel, 1 to 8
};

struct ImportOptions {
    Grid grid = Grid::both;
    std::vector<Placement> map;
    std::vector<Source> drop;
    std::vector<InstrumentChoice> instruments;
    // What the player takes a score to mean (the tempo unit, which way `>` steps, the volume
    // scale): the score is written so that it plays the file's notes under them.
    player::Assumptions play;
};

// grid := "64" | "48" | "both"
std::optional<Grid> read_grid(std::string_view text);
// sources := source ("," source)*    source := TRACK [":" CHANNEL]
std::optional<std::vector<Source>> read_sources(std::string_view text);
// map := source "=" CHANNEL ("," source "=" CHANNEL)*
std::optional<std::vector<Placement>> read_map(std::string_view text);
// instrument := (PROGRAM | "drums") "=" SLOT ":" SAMPLE
std::optional<InstrumentChoice> read_instrument(std::string_view text);

// What each of them takes, for messages.
inline constexpr std::string_view kGridForm = "64, 48 or both";
inline constexpr std::string_view kSourcesForm = "tracks as 3 or 3:10 (track 3, MIDI channel 10), "
                                                 "separated by commas";
inline constexpr std::string_view kMapForm = "TRACK=CHANNEL or TRACK:MIDICHANNEL=CHANNEL, score "
                                             "channels 1 to 8, separated by commas";
inline constexpr std::string_view kInstrumentForm = "PROGRAM=SLOT:SAMPLE: a program 0 to 127 or "
                                                    "drums, a slot 32 to 47, a sample 0 to 255";

} // namespace midi_import
