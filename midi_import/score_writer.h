// The score text of an import: a comment naming the source, a #WAVE directive for each
// instrument, then one channel a line of notes, each note written as the fewest lengths
// joined by ties, rests alike, octave steps as few as they can be, and `t`, `@` and `v`
// where the tempo, the instrument or the volume changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace midi_import {

inline constexpr int kLowestOctave = 0;
inline constexpr int kHighestOctave = 7;
inline constexpr int kMaxTempo = 255;
inline constexpr int kMaxVolume = 255;

struct ScoreNote {
    std::int64_t start = 0; // units
    std::int64_t length = 0;
    int octave = 4;
    int row = 0; // 0 for c to 11 for b
    int slot = 32;
    int volume = 0;
};

struct ScoreChannel {
    std::string title;            // a comment above it
    std::vector<ScoreNote> notes; // in order, none overlapping, every span writable
};

struct ScoreTempo {
    std::int64_t start = 0; // units
    int value = 120;
};

struct Wave {
    int slot;
    int sample;
};

struct ScoreText {
    std::string title;
    bool greater_up = true; // `>` steps an octave up (the player's default), `<` down
    std::vector<Wave> waves;
    std::vector<ScoreChannel> channels; // at most eight
    std::vector<ScoreTempo> tempos;     // written in the first channel, in order of time
};

std::string write_score(const ScoreText& score);

// Text that may stand inside a comment: printable ASCII without braces.
std::string comment_safe(const std::string& text);

} // namespace midi_import
