#include "decompiler/byte_code.h"

#include "io/text_format.h"

#include <array>
#include <string>

namespace decompiler {

namespace {

using formats::kCommands;
using formats::kNo;

constexpr int kByteValues = 256;
constexpr int kShortestRun = 3; // a run of unwritten opcodes this long is written "A to B"
constexpr int kDecimal = 10;
static_assert(formats::kLongestLength < kDecimal * kDecimal); // two digits and a dot at most

// A digit after this token would make it another token of the table.
constexpr bool extended_by_digit(std::string_view token) {
    for (const auto& command : kCommands) {
        std::string_view other = command.token;
        if (other.size() == token.size() + 1 && other.starts_with(token) && other.back() >= '0' &&
            other.back() <= '9')
            return true;
    }
    return false;
}

// One opcode of a command with this many argument bytes. An opcode that the same command
// writes with one and with two argument bytes is the ambiguous kind; one that another token
// writes must be the same form (an alias such as "%d" for "%d0", which keeps the first).
constexpr void add_form(Opcode& entry, const formats::Command& command, int arguments) {
    if (entry.kind == Kind::unknown) {
        std::string_view before = command.shape == formats::Shape::pan_fade ? ","
                                  : extended_by_digit(command.token)        ? " "
                                                                            : "";
        entry = {Kind::command, command.token, arguments, before};
    } else if (entry.token == command.token && entry.arguments + 1 == arguments) {
        entry.kind = Kind::one_or_two;
    } else if (entry.arguments != arguments) {
        throw "one opcode for two different commands";
    }
}

constexpr std::array<Opcode, kByteValues> make_table() {
    std::array<Opcode, kByteValues> table{};
    for (int byte = 0; byte < kFirstOpcode; ++byte) table[byte] = {Kind::note, {}, 0, {}};
    for (const auto& command : kCommands)
        for (int n = 0; n <= formats::kMostArguments; ++n)
            if (command.op[n] != kNo) add_form(table[command.op[n]], command, n);
    const formats::LoopForm& form = formats::kLoopForms[0];
    table[kLoopBegin] = {Kind::loop_begin, form.opener, formats::kLoopBeginSize - 1, {}};
    table[kLoopExit] = {Kind::loop_exit, form.exit, formats::kLoopExitSize - 1, {}};
    table[kLoopEnd] = {Kind::loop_end, form.end, formats::kLoopEndSize - 1, {}};
    table[kChannelEnd] = {
        Kind::channel_end, formats::kChannelEndToken, formats::kChannelEndSize - 1, {}};
    table[kChannelJump] = {
        Kind::channel_jump, formats::kChannelEndToken, formats::kChannelJumpSize - 1, {}};
    return table;
}
constexpr std::array<Opcode, kByteValues> kTable = make_table();
static_assert(kTable[0xF7].kind == Kind::one_or_two && kTable[0xF0].kind == Kind::command);
static_assert(kTable[0xFC].token == "%d0" && kTable[0xC6].before_arguments == " ");

// By duration index: the length as written ("4." for a dotted quarter).
constexpr auto kLengths = [] {
    std::array<std::array<char, 4>, kDurationCount> texts{};
    for (int i = 0; i < kDurationCount; ++i) {
        int length = formats::kDurations[i].length;
        std::size_t n = 0;
        if (length >= kDecimal) texts[i][n++] = char('0' + length / kDecimal);
        texts[i][n++] = char('0' + length % kDecimal);
        if (formats::kDurations[i].dotted) texts[i][n++] = '.';
    }
    return texts;
}();

} // namespace

const Opcode& opcode(std::uint8_t byte) {
    return kTable[byte];
}

std::string_view note_letter(std::uint8_t byte) {
    return formats::kNoteRows[byte / kDurationCount];
}

std::string_view note_length(std::uint8_t byte) {
    return kLengths[byte % kDurationCount].data();
}

int note_ticks(std::uint8_t byte) {
    return formats::kDurations[byte % kDurationCount].ticks;
}

std::string_view drum_note(int slot) {
    return formats::kNoteRows[slot];
}

std::string unwritten_opcodes() {
    std::string list;
    for (int op = kFirstOpcode; op < kByteValues; ++op) {
        if (kTable[op].kind != Kind::unknown) continue;
        int last = op;
        while (last + 1 < kByteValues && kTable[last + 1].kind == Kind::unknown) ++last;
        if (!list.empty()) list += ", ";
        if (last - op + 1 >= kShortestRun) {
            list += io::format("0x%02X to 0x%02X", op, last);
        } else {
            for (int each = op; each <= last; ++each)
                list += io::format(each == op ? "0x%02X" : ", 0x%02X", each);
        }
        op = last;
    }
    return list;
}

} // namespace decompiler
