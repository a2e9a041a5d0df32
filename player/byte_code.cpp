/*
 * Builds a table at compile time that says, for each of the 256 byte values, what kind of
 * instruction it opens and how long that is. make_table fills it from the constants of the
 * driver's format, and the lookups below index it by the byte found where an instruction starts.
 * Only one kind needs a look at the bytes that follow, which instruction_size does. Because a note
 * byte packs two things in one number, its duration is found by a remainder.
 */
#include "player/byte_code.h"

#include "formats/driver_byte_code.h"
#include "player/sequence.h"

#include <array>

namespace player {

namespace {

using Table = std::array<OpInfo, 256>;

constexpr Table make_table() {
    Table table{};
    // Every byte below the first opcode is a whole instruction by itself.
    for (int b = 0; b < formats::kFirstOpcode; ++b) table[b] = {Op::note, 1, {}};
    for (const auto& command : formats::kCommands)
        for (int args = 0; args <= formats::kMostArguments; ++args) {
            std::uint8_t op = command.op[args];
            // The first entry to claim a byte keeps it, so the order of kCommands matters where
            // two commands share an opcode.
            if (op == formats::kNo || table[op].kind != Op::unknown) continue;
            // The same opcode listed for one and for two arguments means that the byte alone
            // cannot tell the length.
            Op kind = command.shape == formats::Shape::one_or_two && command.op[1] == command.op[2]
                          ? Op::one_or_two
                          : Op::command;
            table[op] = {kind, args + 1, command.token};
        }
    table[formats::kLoopBegin] = {Op::loop_begin, formats::kLoopBeginSize, "["};
    table[formats::kLoopExit] = {Op::loop_exit, formats::kLoopExitSize, "|"};
    table[formats::kLoopEnd] = {Op::loop_end, formats::kLoopEndSize, "]"};
    table[formats::kChannelEnd] = {Op::channel_end, formats::kChannelEndSize, ";"};
    table[formats::kChannelJump] = {Op::channel_jump, formats::kChannelJumpSize, "$"};
    return table;
}

constexpr Table kTable = make_table();
static_assert(kTable[0xF7].kind == Op::one_or_two && kTable[0xF7].size == 2);
static_assert(kTable[0xF1].kind == Op::command && kTable[0xF1].size == 3);
static_assert(kTable[0xDB].size == 2 && kTable[0xE1].size == 1 && kTable[0xDD].size == 2);

// A length written as 3, 6, 12, 24 or 48 is that part of a whole note; the others are their
// ticks, three units each.
constexpr int units_of(const formats::Duration& d) {
    // A length of 48 gives 192 / 48 = 4 units; 5 ticks give 15.
    return d.ticks == 0 ? kUnitsPerWhole / d.length : d.ticks * kUnitsPerTick;
}

} // namespace

const OpInfo& op_info(std::uint8_t byte) {
    return kTable[byte];
}

int instruction_size(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    const OpInfo& info = kTable[data[pos]];
    if (info.kind == Op::unknown) return 0;
    if (info.kind != Op::one_or_two) return info.size;
    std::size_t after = pos + info.size;
    // For F7 10 followed by a byte that begins no instruction the size is 3, otherwise 2. At the
    // very end of the data there is no byte to test, so the shorter form stands.
    if (after < size && kTable[data[after]].kind == Op::unknown) return info.size + 1;
    return info.size;
}

int duration_units(std::uint8_t note_byte) {
    return units_of(formats::kDurations[note_byte % formats::kDurationCount]);
}

} // namespace player
