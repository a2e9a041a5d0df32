// Notes on the grid, and a part that plays chords split into lines that each play one note
// at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace midi_import {

struct Note {
    std::int64_t start = 0; // units
    std::int64_t length = 0;
    int key = 0; // MIDI key, within the octaves the score reaches
    int velocity = 0;
    int program = 0; // kDrumProgram on the drum channel
    int track = 0;   // where it came from, 0 up

    std::int64_t end() const { return start + length; }
};

// How many notes sound at once at the most (a note ends where the next may begin).
int voice_count(const std::vector<Note>& notes);

// As many lines as the notes hold at once; each note goes, of the lines free at its start,
// to the one whose last note lies nearest in pitch (a chord's notes from the top down), so
// that each line moves as little as it can.
std::vector<std::vector<Note>> split_voices(std::vector<Note> notes);

// Makes every note and every gap of one line a writable span (see lengths.h): a gap the
// lengths cannot make is taken into the note before it, or the next note starts later.
// Gives how many notes it moved.
int make_writable(std::vector<Note>& line);

} // namespace midi_import
