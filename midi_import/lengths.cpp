#include "midi_import/lengths.h"

#include "midi_import/timebase.h"

#include <algorithm>
#include <array>

namespace midi_import {

namespace {

constexpr std::array<NoteLength, 14> kLengths{{
    {"1", 192, false},
    {"2", 96, false},
    {"4.", 72, false},
    {"3", 64, true},
    {"4", 48, false},
    {"8.", 36, false},
    {"6", 32, true},
    {"8", 24, false},
    {"12", 16, true},
    {"16", 12, false},
    {"24", 8, true},
    {"32", 6, false},
    {"48", 4, true},
    {"64", 3, false},
}};
static_assert(kLengths.front().units == kUnitsPerWhole && kLengths.back().units == kStraightStep);

// Spans up to this many units are split by the table below; a longer one first takes whole
// notes until it is within it (an optimum never needs more than a few lengths besides them).
constexpr std::int64_t kTableUnits = 4 * kUnitsPerWhole;

struct Best {
    int count = -1; // -1: the span cannot be made
    int triplets = 0;
    int first = 0; // index into kLengths of the longest length taken
};

// best[n]: the fewest lengths that make n, and the longest of them; built once, kept read-only.
const std::vector<Best>& table() {
    static const std::vector<Best> best = [] {
        std::vector<Best> b(kTableUnits + 1);
        b[0].count = 0;
        for (std::int64_t n = 1; n <= kTableUnits; ++n)
            for (int i = 0; i < static_cast<int>(kLengths.size()); ++i) {
                std::int64_t rest = n - kLengths[i].units;
                if (rest < 0 || b[rest].count < 0) continue;
                Best c{b[rest].count + 1, b[rest].triplets + (kLengths[i].triplet ? 1 : 0), i};
                // Longest first keeps the earlier index on a tie: the pieces come out sorted.
                if (b[n].count < 0 || c.count < b[n].count ||
                    (c.count == b[n].count && c.triplets < b[n].triplets))
                    b[n] = c;
            }
        return b;
    }();
    return best;
}

} // namespace

std::span<const NoteLength> note_lengths() {
    return kLengths;
}

bool writable(std::int64_t units) {
    return units == 0 || units == kStraightStep || units == kTripletStep ||
           units >= 2 * kStraightStep;
}

std::vector<NoteLength> split_length(std::int64_t units) {
    std::vector<NoteLength> pieces;
    if (!writable(units) || units <= 0) return pieces;
    while (units > kTableUnits) {
        pieces.push_back(kLengths.front());
        units -= kUnitsPerWhole;
    }
    const auto& best = table();
    std::vector<NoteLength> rest;
    while (units > 0) {
        const NoteLength& piece = kLengths[best[units].first];
        rest.push_back(piece);
        units -= piece.units;
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [](const NoteLength& a, const NoteLength& b) { return a.units > b.units; });
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    return pieces;
}

} // namespace midi_import
