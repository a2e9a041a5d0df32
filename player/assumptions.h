// What the player assumes where the driver's meaning is not known, all in one place: each
// has a name (the key of the manifest's [play] table, and --NAME with dashes on the command
// line), a default, and a line that says what it means. --assumptions prints them as a
// [play] table, so that what matched the game by ear can be pasted into a manifest.
#pragma once

#include "io/refusal.h"
#include "player/sequence.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace player {

struct Assumptions {
    // "t X" is X * tempo_num / tempo_den quarter notes a minute.
    int tempo_num = 1;
    int tempo_den = 1;
    int first_tempo = 120;                           // before any "t"
    OctaveStep octave_step = OctaveStep::greater_up; // which way ">" steps
    int first_octave = 4;                            // before any "o"
    // The note at which a sample plays at its pitch word; others are equal-tempered from it.
    int reference_octave = 4;
    int reference_row = 0;
    int volume_max = 255;     // "v X" sets both volume registers to X * 127 / volume_max
    int pan_max = 20;         // "p 0" is left, "p pan_max" right, half of it the centre
    int first_pan = 10;       // before any "p"
    int main_volume = 127;    // the DSP's main volume register
    std::uint8_t gain = 0x7F; // the GAIN byte of a sample whose ADSR word is off

    SequenceOptions sequence_options(int loops) const;
};

// The names, in the order they are printed.
std::vector<std::string_view> assumption_names();

// Sets one by name ("tempo", "octave_step", ...) from its text; refused with what it takes.
io::Expected<void> set_assumption(Assumptions& a, std::string_view name, std::string_view text);

// The assumptions in force as a [play] table, each line with what it means.
std::string assumptions_text(const Assumptions& a);

// "o4c", "o3a+": the octave and the row; nothing when the text is no note.
std::optional<std::pair<int, int>> parse_note_name(std::string_view text);

} // namespace player
