// The sequence byte code read backwards: for every byte a channel can hold, what it is and,
// for a command, the score token that writes it and how many argument bytes follow. It is
// derived from the driver table (formats/driver_byte_code.h) that the compiler's dispatch
// comes from, so both describe the same bytes.
#pragma once

#include "formats/driver_byte_code.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace decompiler {

using formats::kChannelEnd;
using formats::kChannelJump;
using formats::kChannelJumpSize;
using formats::kDurationCount;
using formats::kFirstOpcode;
using formats::kLoopBegin;
using formats::kLoopBeginSize;
using formats::kLoopEnd;
using formats::kLoopExit;
using formats::kLoopExitSize;
using formats::kMaxLoopDepth;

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
    // What stands between the token and its first argument: "," where the grammar asks for
    // it, a blank where a digit would make another token of it ("p" 0 is no "p0").
    std::string_view before_arguments;
};

// What a byte means where a command begins.
const Opcode& opcode(std::uint8_t byte);

// A note byte's text with its explicit length: "c+" and "8.", "r" and "16", "^" and "4".
std::string_view note_letter(std::uint8_t byte);
std::string_view note_length(std::uint8_t byte);
// Ticks a note byte adds to its channel (64 to a whole note).
int note_ticks(std::uint8_t byte);

// "#DRUM" note name of a drum set record slot.
std::string_view drum_note(int slot);

// The opcodes no score writes, as a refusal lists them: "0xE6 to 0xEA, ..., 0xFF".
std::string unwritten_opcodes();

} // namespace decompiler
