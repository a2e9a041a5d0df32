/*
 * Counts how many notes overlap, deals overlapping notes out to lines that play one at a time, and
 * adjusts a line until its notes and gaps have writable lengths. make_writable expects a line in
 * order of start, which is how split_voices builds them. A note's end is exclusive: another note
 * may start right there.
 */
#include "midi_import/voices.h"

#include "midi_import/lengths.h"
#include "midi_import/timebase.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace midi_import {

int voice_count(const std::vector<Note>& notes) {
    std::vector<std::pair<std::int64_t, int>> edges; // (time, +1 or -1); ends sort first
    edges.reserve(2 * notes.size());
    for (const Note& n : notes) {
        edges.emplace_back(n.start, 1);
        edges.emplace_back(n.end(), -1);
    }
    // Pairs compare by time and then by step, so at time 96 a -1 comes before a +1, and a note
    // ending there does not overlap one starting there.
    std::sort(edges.begin(), edges.end());
    int now = 0, most = 0;
    for (auto [at, step] : edges) most = std::max(most, now += step);
    return most;
}

std::vector<std::vector<Note>> split_voices(std::vector<Note> notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        return a.start != b.start ? a.start < b.start : a.key > b.key;
    });
    std::vector<std::vector<Note>> lines;
    for (std::size_t first = 0; first < notes.size();) {
        std::size_t last = first;
        while (last < notes.size() && notes[last].start == notes[first].start) ++last;
        // The notes that start together, each on a free line: the nearest pair first.
        std::vector<bool> placed(last - first, false);
        std::vector<bool> busy(lines.size(), false);
        // Each round takes the closest pair of unplaced note and free line. With lines last at 60
        // and 72 and a chord of 74 and 62, 74 joins 72 first (both pairs are 2 apart, and the tie
        // goes to the earlier note), then 62 joins 60.
        for (std::size_t round = first; round < last; ++round) {
            int best_note = -1, best_line = -1;
            int best_distance = std::numeric_limits<int>::max();
            for (std::size_t n = first; n < last; ++n) {
                if (placed[n - first]) continue;
                for (std::size_t l = 0; l < lines.size(); ++l) {
                    if (busy[l] || lines[l].back().end() > notes[n].start) continue;
                    int distance = std::abs(lines[l].back().key - notes[n].key);
                    if (distance < best_distance)
                        best_distance = distance, best_note = static_cast<int>(n),
                        best_line = static_cast<int>(l);
                }
            }
            if (best_note < 0) break;
            lines[best_line].push_back(notes[best_note]);
            busy[best_line] = true;
            placed[best_note - first] = true;
        }
        // Notes still unplaced found no free line, so a new line opens only when the existing ones
        // are all taken.
        for (std::size_t n = first; n < last; ++n)
            if (!placed[n - first]) lines.push_back({notes[n]}); // from the top down
        first = last;
    }
    return lines;
}

namespace {

// The shortest writable span of at least units.
std::int64_t writable_at_least(std::int64_t units) {
    while (!writable(units)) ++units;
    // Spans of six units or more are all writable, so the loop ends soon: 5 becomes 6.
    return units;
}

} // namespace

// Works from left to right because each note's final end sets the cursor for the next, so one
// lengthened note can push several later ones.
int make_writable(std::vector<Note>& line) {
    int moved = 0;
    std::int64_t cursor = 0; // where the line is written up to
    for (std::size_t i = 0; i < line.size(); ++i) {
        Note& n = line[i];
        if (n.start < cursor) n.start = cursor, ++moved; // pushed on by a note before
        std::int64_t gap = n.start - cursor;
        if (!writable(gap)) {
            // A gap of 5 after a note of 48 stretches that note to 53. A gap of 2 after a note of
            // 3 would make 5, which is not writable, so the next note starts 3 after the cursor
            // instead.
            Note* before = i > 0 ? &line[i - 1] : nullptr;
            if (before != nullptr && writable(before->length + gap)) {
                before->length += gap; // legato: the earlier note lasts up to this one
            } else {
                n.start = cursor + writable_at_least(gap);
                ++moved;
            }
        }
        // Even a note of length zero gets one straight step, 3 units, before rounding up.
        std::int64_t length = std::max<std::int64_t>(n.length, kStraightStep);
        n.length = writable_at_least(length);
        cursor = n.end();
    }
    return moved;
}

} // namespace midi_import
