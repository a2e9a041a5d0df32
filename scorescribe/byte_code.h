// The sequence byte code read backwards: for every byte a channel can hold, what it is and,
// for a command, the score token that writes it and how many argument bytes follow. This is
// the compiler's command table turned around; both must describe the same bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace scorescribe {

inline constexpr std::uint8_t kFirstOpcode = 0xC4; // below it: note, tie and rest bytes
inline constexpr int kDurationCount = 14;          // note byte = 14 * row + duration index

inline constexpr std::uint8_t kLoopBegin = 0xE2;   // count byte (n - 1)
inline constexpr std::uint8_t kLoopEnd = 0xE3;     //
inline constexpr std::uint8_t kLoopExit = 0xF5;    // count byte (n), 16-bit position after end
inline constexpr std::uint8_t kChannelEnd = 0xEB;  //
inline constexpr std::uint8_t kChannelJump = 0xF6; // 16-bit loop point
inline constexpr int kLoopBeginSize = 2;
inline constexpr int kLoopExitSize = 4;
inline constexpr int kChannelJumpSize = 3;
inline constexpr int kMaxLoopDepth = 64; // the compiler refuses deeper nesting

enum class Kind {
    unknown,      // no score writes this opcode
    note,         // a note, tie or rest
    command,      // an opcode and a fixed number of argument bytes
    one_or_two,   // "%b" / "%f": one opcode for one or two argument bytes
    loop_begin,   //
    loop_exit,    //
    loop_end,     //
    channel_end,  //
    channel_jump, //
};

struct Opcode {
    Kind kind = Kind::unknown;
    std::string_view token; // what the score writes for it
    int arguments = 0;      // argument bytes after the opcode (the fewer, for one_or_two)
};

// What a byte means where a command begins.
const Opcode& opcode(std::uint8_t byte);

// A note byte's text with its explicit length: "c+8.", "r16", "^4".
std::string_view note_letter(std::uint8_t byte);
std::string_view note_length(std::uint8_t byte);
// Ticks a note byte adds to its channel (64 to a whole note).
int note_ticks(std::uint8_t byte);

// "#DRUM" note name of a drum set record slot.
std::string_view drum_note(int slot);

} // namespace scorescribe
