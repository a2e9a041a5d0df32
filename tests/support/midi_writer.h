// MIDI files for the import's tests, written by an independent writer: python3-mido, run as
// its own process. A file is described as tracks of notes and meta events at pulse times.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace support {

struct MidiNoteLayout {
    int channel = 0; // 0 to 15
    int key = 60;
    int start = 0; // pulses
    int length = 0;
    int velocity = 100;
};

struct MidiTrackLayout {
    std::string name;
    int program = -1; // a program change at 0 on each channel used; -1: none
    std::vector<MidiNoteLayout> notes;
    std::vector<std::pair<int, int>> tempos;      // (pulse, microseconds per quarter note)
    std::vector<std::pair<int, int>> controllers; // (pulse, controller 7 value) on channel 0
};

struct MidiLayout {
    int ppqn = 480;
    int format = 1;
    std::vector<MidiTrackLayout> tracks;
};

// The python3 that has mido, or empty when this machine lacks it.
std::string mido_python();

// Writes the file with mido; false when it could not.
bool write_midi(const std::filesystem::path& path, const MidiLayout& layout);

} // namespace support
