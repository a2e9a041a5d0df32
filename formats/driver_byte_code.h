// The game's sound driver reads a channel as byte code: note bytes, then commands of an
// opcode and up to three argument bytes, loop blocks and a closing byte. This is that byte
// code, written once, beside the score tokens that write it. The compiler's dispatch and
// tokenizer and the decompiler's reader are all derived from these tables, so a command is
// added here, in one row of kCommands (and in docs/score-language.md), and nowhere else.
#pragma once

#include "formats/spc_layout.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace formats {

// ---- Notes, ties and rests: one byte, 14 * row + duration index ---------------------------

inline constexpr int kNoteRowCount = 14;
inline constexpr int kDurationCount = 14;
inline constexpr std::uint8_t kFirstOpcode = kNoteRowCount * kDurationCount; // 0xC4

// Rows in byte order: the seven letters with their sharps, then the tie and the rest. A
// one-character name is a note token of the score; the twelve rows below the tie also name
// the drum set record's slots ("#DRUM c+" is slot 1).
inline constexpr std::string_view kNoteRows[kNoteRowCount] = {"c", "c+", "d", "d+", "e", "f", "f+",
                                                              "g", "g+", "a", "a+", "b", "^", "r"};
inline constexpr int kTieRow = 12; // rows from here on take no accidental and hold no drum
static_assert(kTieRow == kDrumSlotCount);

struct Duration {
    int length; // as written: 4 is a quarter note
    bool dotted;
    int ticks; // 64 to a whole note; the triplet lengths count none
};
// By duration index (its place here).
inline constexpr Duration kDurations[kDurationCount] = {
    {1, false, 64}, {2, false, 32}, {3, false, 0},  {4, true, 24},  {4, false, 16},
    {6, false, 0},  {8, true, 12},  {8, false, 8},  {12, false, 0}, {16, false, 4},
    {24, false, 0}, {32, false, 2}, {48, false, 0}, {64, false, 1},
};
inline constexpr int kDefaultLength = 4; // a note written without a length
inline constexpr int kLongestLength = 64;

constexpr std::uint8_t note_byte(int row, int duration_index) {
    return static_cast<std::uint8_t>(kDurationCount * row + duration_index);
}

// ---- Commands ----------------------------------------------------------------------------

// How a command reads its arguments (X, Y, Z numbers, "," the comma token); the opcode then
// depends on how many argument bytes it writes.
enum class Shape : std::uint8_t {
    none,       // op
    one,        // op X
    key,        // k [X]: the argument byte is always written, 0 without X
    digits,     // %A [digits]: a plain number, or none
    volume,     // v [X ["," Y ["," Z]]]
    pan,        // p [X ["," Y]]
    modulation, // m [X "," Y ["," Z]]
    one_or_two, // t X ["," Y]; where both forms share an opcode ("%b", "%f") only the
                // channel's later bytes tell one argument byte from two
    pan_fade,   // p0 "," X "," Y
    loop,       // a loop block's opener (kLoopForms)
    loop_point, // "$": no byte; the channel's closing jump goes back to the command after it
};

inline constexpr std::uint8_t kNo = 0; // no opcode for this many argument bytes
inline constexpr int kMostArguments = 3;

struct Command {
    std::string_view token;
    Shape shape;
    std::array<std::uint8_t, kMostArguments + 1> op; // by number of argument bytes written
};

// In the order the compiler's dispatch lists them; where tokens share an opcode ("%d0",
// "%d") the first is the one the decompiler writes.
inline constexpr Command kCommands[] = {
    {"$", Shape::loop_point, {}},
    {"o", Shape::one, {kNo, 0xD6}},
    {"<", Shape::none, {0xD7}},
    {">", Shape::none, {0xD8}},
    {"@", Shape::one, {kNo, 0xDC}},
    {"v", Shape::volume, {0xCC, 0xC4, 0xC5, 0xCB}},
    {"t", Shape::one_or_two, {kNo, 0xF0, 0xF1}},
    {"m", Shape::modulation, {0xCA, kNo, 0xC8, 0xC9}},
    {"k", Shape::key, {kNo, 0xDB}},
    {"p0", Shape::pan_fade, {kNo, kNo, 0xCD}},
    {"p", Shape::pan, {0xCE, 0xC6, 0xC7}},
    {"[", Shape::loop, {}},
    {"/:", Shape::loop, {}},
    {"%x", Shape::one, {kNo, 0xFD}},
    {"%v", Shape::one, {kNo, 0xF2}},
    {"%b", Shape::one_or_two, {kNo, 0xF7, 0xF7}},
    {"%f", Shape::one_or_two, {kNo, 0xF8, 0xF8}},
    {"%d1", Shape::none, {0xFB}},
    {"%d0", Shape::none, {0xFC}},
    {"%d", Shape::none, {0xFC}},
    {"%e1", Shape::none, {0xD4}},
    {"%e0", Shape::none, {0xD5}},
    {"%e", Shape::none, {0xD5}},
    {"%l1", Shape::none, {0xE4}},
    {"%l0", Shape::none, {0xE5}},
    {"%l", Shape::none, {0xE5}},
    {"%n1", Shape::none, {0xD0}},
    {"%n0", Shape::none, {0xD1}},
    {"%n", Shape::none, {0xD1}},
    {"%p1", Shape::none, {0xD2}},
    {"%p0", Shape::none, {0xD3}},
    {"%p", Shape::none, {0xD3}},
    {"%c", Shape::one, {kNo, 0xCF}},
    {"%k", Shape::one, {kNo, 0xD9}},
    {"%K", Shape::one, {kNo, 0xDA}},
    {"%A", Shape::digits, {0xE1, 0xDD}},
    {"%D", Shape::one, {kNo, 0xDE}},
    {"%S", Shape::one, {kNo, 0xDF}},
    {"%R", Shape::one, {kNo, 0xE0}},
};

// ---- Loop blocks and channel ends --------------------------------------------------------

struct LoopForm {
    std::string_view opener;
    std::string_view exit;
    std::string_view end;
};
// The first form is the one the decompiler writes.
inline constexpr LoopForm kLoopForms[] = {{"[", "|", "]"}, {"/:", "/", ":/"}};

inline constexpr std::uint8_t kLoopBegin = 0xE2; // count byte: passes - 1
inline constexpr int kLoopBeginSize = 2;
inline constexpr std::uint8_t kLoopExit = 0xF5; // count byte: passes; the position after the end
inline constexpr int kLoopExitSize = 4;
inline constexpr std::uint8_t kLoopEnd = 0xE3;
inline constexpr int kLoopEndSize = 1;
inline constexpr int kMaxLoopDepth = 64; // the compiler refuses deeper nesting

inline constexpr std::string_view kChannelEndToken = ";";
inline constexpr std::uint8_t kChannelEnd = 0xEB;
inline constexpr int kChannelEndSize = 1;
inline constexpr std::uint8_t kChannelJump = 0xF6; // the loop point's 16-bit position
inline constexpr int kChannelJumpSize = 3;

// ---- What the tables promise -------------------------------------------------------------

namespace driver_check {

// Every opcode lies above the note bytes, and the structural ones are no command's.
constexpr bool opcodes_apart() {
    for (const auto& command : kCommands)
        for (std::uint8_t op : command.op)
            if (op != kNo && (op < kFirstOpcode || op == kLoopBegin || op == kLoopExit ||
                              op == kLoopEnd || op == kChannelEnd || op == kChannelJump))
                return false;
    return true;
}

} // namespace driver_check

static_assert(driver_check::opcodes_apart());

} // namespace formats
