// A song's channels as a stream of timed events: what the driver's byte code plays, read once
// with the meanings the toolkit knows (notes, rests, ties, lengths, octave, instrument, volume,
// pan, tempo, loop blocks, the channel loop point) and every other opcode counted, never
// guessed at. The renderer and the MIDI writer play this stream, and a MIDI importer checks
// its output against it: a score it writes must read back as the notes it was given.
//
// Time is kept in units, thirds of a tick: 192 to a whole note, so that the triplet lengths
// (3, 6, 12, 24, 48), which add no ticks to the compiler's count, are whole numbers here
// (a 3 is a third of a whole note: 64 units). Time is never rounded while it is read; the
// renderer turns units into output samples once, from the tempo map.
#pragma once

#include "io/refusal.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace player {

inline constexpr int kUnitsPerTick = 3;
inline constexpr int kTicksPerWhole = 64;
inline constexpr int kUnitsPerWhole = kUnitsPerTick * kTicksPerWhole; // 192
inline constexpr int kUnitsPerQuarter = kUnitsPerWhole / 4;           // 48
// 2^22 units: 12 hours at t120.
inline constexpr std::int64_t kMostUnits = std::int64_t{1} << 22;

// One note as it sounds: from its key-on to its key-off, the ties after it joined.
struct Note {
    int channel;         // 0..7
    std::int64_t start;  // units from the song's start
    std::int64_t length; // key-on to key-off, in units, ties joined
    int octave;          // the driver's octave state at the note (after "o", "<" and ">")
    int row;             // 0..11, c to b, as the note byte's row
    int slot;            // the #WAVE slot (instrument id - 32) in force; -1: none selected
                         // or an id outside 32..47 (instrument says which)
    int volume;          // the "v X" in force (its X); the initial volume before any "v"
    // Beyond the fields above (which keep their order):
    int instrument = -1; // the "@ X" in force (its X); -1: none yet
    int pan = 0;         // the "p X" in force (its X); the initial pan before any "p"
    std::int64_t end() const { return start + length; }
    bool operator==(const Note&) const = default;
};

// A tempo command ("t X"): the song's one tempo from this time on.
struct Tempo {
    std::int64_t start; // units
    int value;          // X
    int channel;        // the channel whose byte code set it
    bool operator==(const Tempo&) const = default;
};

// Where a channel's loop point ("$", the target of its closing jump) lies, and where each
// pass through it ended. A channel without a loop point has no entry.
struct LoopPoint {
    int channel;
    std::int64_t start;              // units of the first arrival at the loop point
    std::vector<std::int64_t> jumps; // units of each jump back that was taken
};

// An opcode the player does not interpret, counted per channel.
struct Unmodelled {
    int channel;
    std::uint8_t opcode;
    std::string token; // the score token that writes it ("%b"); "v X,Y" for a partial one
    std::int64_t count;
    bool operator==(const Unmodelled&) const = default;
};

// Which way "<" and ">" step the octave.
enum class OctaveStep : std::uint8_t { greater_up, greater_down };

struct SequenceOptions {
    int loops = 2; // how many times the part after a channel's loop point is played
    OctaveStep octave_step = OctaveStep::greater_up;
    int initial_octave = 4;
    int initial_volume = 255;
    int initial_pan = 10;
    // A channel stops here even when its loops would carry it further (units). 0: at
    // kMostUnits, and the stop is named, since a song of loops inside loops can play for
    // days.
    std::int64_t until = 0;
};

struct Sequence {
    std::vector<Note> notes;   // by start, then by channel
    std::vector<Tempo> tempos; // by start
    std::vector<LoopPoint> loop_points;
    std::vector<Unmodelled> unmodelled; // by channel, then opcode
    std::int64_t end = 0; // units: where the last channel stopped (end, or its last jump)
    // Channels cut short: a loop that takes no time, or a stretch of byte code that runs
    // past the block's end, stops the channel there (named here, never silently).
    std::vector<std::string> cut;
};

// Reads the block's channels (its SPC header's starts) and plays them through as the driver
// would. Refused: a block shorter than its header or than its length word says.
io::Expected<Sequence> read_sequence(std::span<const std::uint8_t> block,
                                     const SequenceOptions& options);

// The units at which a channel first reaches the instruction at block position pos (the
// earliest channel's); nothing when none does.
std::optional<std::int64_t> first_arrival(std::span<const std::uint8_t> block, std::size_t pos,
                                          const SequenceOptions& options);

// A note's pitch as semitones above o0c: 12 * octave + row.
constexpr int semitone(const Note& note) {
    return 12 * note.octave + note.row;
}

} // namespace player
