// A Standard MIDI File as the importer sees it: per track its notes (each note on paired with
// its note off), its program changes, what it holds that a score cannot say, and the tempo
// map. The file is read with libsmf; what libsmf cannot be trusted with is refused first.
#pragma once

#include "io/refusal.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace midi_import {

inline constexpr int kDrumChannel = 9; // General MIDI channel 10
inline constexpr int kMidiChannels = 16;

struct MidiNote {
    std::int64_t start = 0; // pulses from the song's start
    std::int64_t end = 0;
    int channel = 0; // 0 to 15
    int key = 0;     // 0 to 127, 60 the middle c
    int velocity = 0;
    int program = 0; // the channel's program at the note's start
};

struct MidiTrack {
    std::string name;
    std::vector<MidiNote> notes; // in the order they start
    // What the score cannot say, by what it is: "controller 7", "pitch bend", ...
    std::map<std::string, int> ignored;
    int unended = 0; // notes still on at the track's end, ended there
};

struct MidiTempo {
    std::int64_t start = 0; // pulses
    int microseconds = 0;   // per quarter note
};

struct MidiSong {
    int ppqn = 0; // pulses per quarter note
    std::vector<MidiTrack> tracks;
    std::vector<MidiTempo> tempos; // in order of time, from every track
};

// Limits on what is read, so that a hostile file costs bounded memory and time.
inline constexpr std::size_t kMaxFileBytes = 4 << 20;
inline constexpr int kMaxTracks = 256;
inline constexpr std::int64_t kMaxPulses = std::int64_t{1} << 30;
inline constexpr int kMaxTempos = 16384;

// name says which file, in messages.
io::Expected<MidiSong> read_midi(std::span<const std::uint8_t> bytes, const std::string& name);

} // namespace midi_import
