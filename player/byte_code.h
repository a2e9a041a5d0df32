// The driver's byte code as the player reads it: for every byte where an instruction begins,
// how long the instruction is and which score token writes it, derived from the driver table
// so that the player and the compiler read the same bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace player {

enum class Op : std::uint8_t {
    unknown,      // no score writes it: its length is not known
    note,         // a note, tie or rest byte
    command,      // an opcode and a fixed number of argument bytes
    one_or_two,   // "%b", "%f": one opcode for one or two argument bytes
    loop_begin,   //
    loop_exit,    //
    loop_end,     //
    channel_end,  //
    channel_jump, //
};

struct OpInfo {
    Op kind = Op::unknown;
    int size = 1;           // bytes with the opcode (the fewer, for one_or_two)
    std::string_view token; // the score token ("%b"); empty for the structural ones
};

const OpInfo& op_info(std::uint8_t byte);

// The length of the instruction at pos: a one_or_two takes its second argument byte only
// where the byte after its first one could begin no instruction. 0: unknown opcode.
int instruction_size(const std::uint8_t* data, std::size_t size, std::size_t pos);

// Units a note byte's duration takes (192 to a whole note; a 3 is 64).
int duration_units(std::uint8_t note_byte);

} // namespace player
