// MIDI programs on the score's instruments: each program a song plays takes a #WAVE slot
// (32 to 47) and the sample that slot plays; those the user does not place take the first
// free slots, each with the sample of its slot's number less 31 (slot 32 plays sample 01).
#pragma once

#include "io/refusal.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace midi_import {

inline constexpr int kDrumProgram = 128; // the drum channel's notes, whatever its program
inline constexpr int kFirstSlot = 32;
inline constexpr int kLastSlot = 47;
inline constexpr int kMaxSample = 255;

struct InstrumentChoice {
    int program = 0; // 0 to 127, or kDrumProgram
    int slot = kFirstSlot;
    int sample = 1;
};

struct Instrument {
    int slot = kFirstSlot;
    int sample = 1;
    bool chosen = false; // by the user, not given the first free slot
};

// The instrument of each program used; refused when they are more than the 16 slots.
io::Expected<std::map<int, Instrument>>
place_instruments(const std::set<int>& programs, const std::vector<InstrumentChoice>& choices);

// "program 5" or "drums", for reports.
std::string program_name(int program);

} // namespace midi_import
