// The score's note lengths, and a span of time written as the fewest of them joined by ties.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace midi_import {

struct NoteLength {
    std::string_view text; // as written after the letter: "4.", "12"
    std::int64_t units;    // thirds of a tick
    bool triplet;
};

// Longest first: a span is written in this order.
std::span<const NoteLength> note_lengths();

// Whether a span is a sum of the lengths: every span but 1, 2 and 5 units is.
bool writable(std::int64_t units);

// The fewest lengths that make units (writable, above 0), longest first; of equally few, the
// one with the fewest triplet lengths.
std::vector<NoteLength> split_length(std::int64_t units);

} // namespace midi_import
