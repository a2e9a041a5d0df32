#include "scorescribe/byte_code.h"

#include <array>

namespace scorescribe {

namespace {

struct Entry {
    std::uint8_t byte;
    Opcode opcode;
};

// Every opcode a score can write; any other byte from 0xC4 up is unknown.
constexpr Entry kOpcodes[] = {
    {0xC4, {Kind::command, "v", 1}},     {0xC5, {Kind::command, "v", 2}},
    {0xC6, {Kind::command, "p", 1}},     {0xC7, {Kind::command, "p", 2}},
    {0xC8, {Kind::command, "m", 2}},     {0xC9, {Kind::command, "m", 3}},
    {0xCA, {Kind::command, "m", 0}},     {0xCB, {Kind::command, "v", 3}},
    {0xCC, {Kind::command, "v", 0}},     {0xCD, {Kind::command, "p0", 2}},
    {0xCE, {Kind::command, "p", 0}},     {0xCF, {Kind::command, "%c", 1}},
    {0xD0, {Kind::command, "%n1", 0}},   {0xD1, {Kind::command, "%n0", 0}},
    {0xD2, {Kind::command, "%p1", 0}},   {0xD3, {Kind::command, "%p0", 0}},
    {0xD4, {Kind::command, "%e1", 0}},   {0xD5, {Kind::command, "%e0", 0}},
    {0xD6, {Kind::command, "o", 1}},     {0xD7, {Kind::command, "<", 0}},
    {0xD8, {Kind::command, ">", 0}},     {0xD9, {Kind::command, "%k", 1}},
    {0xDA, {Kind::command, "%K", 1}},    {0xDB, {Kind::command, "k", 1}},
    {0xDC, {Kind::command, "@", 1}},     {0xDD, {Kind::command, "%A", 1}},
    {0xDE, {Kind::command, "%D", 1}},    {0xDF, {Kind::command, "%S", 1}},
    {0xE0, {Kind::command, "%R", 1}},    {0xE1, {Kind::command, "%A", 0}},
    {0xE2, {Kind::loop_begin, "[", 1}},  {0xE3, {Kind::loop_end, "]", 0}},
    {0xE4, {Kind::command, "%l1", 0}},   {0xE5, {Kind::command, "%l0", 0}},
    {0xEB, {Kind::channel_end, ";", 0}}, {0xF0, {Kind::command, "t", 1}},
    {0xF1, {Kind::command, "t", 2}},     {0xF2, {Kind::command, "%v", 1}},
    {0xF5, {Kind::loop_exit, "|", 3}},   {0xF6, {Kind::channel_jump, ";", 2}},
    {0xF7, {Kind::one_or_two, "%b", 1}}, {0xF8, {Kind::one_or_two, "%f", 1}},
    {0xFB, {Kind::command, "%d1", 0}},   {0xFC, {Kind::command, "%d0", 0}},
    {0xFD, {Kind::command, "%x", 1}},
};

constexpr std::array<Opcode, 256> make_table() {
    std::array<Opcode, 256> table{};
    for (int byte = 0; byte < kFirstOpcode; ++byte) table[byte] = {Kind::note, {}, 0};
    for (const auto& entry : kOpcodes) table[entry.byte] = entry.opcode;
    return table;
}
constexpr std::array<Opcode, 256> kTable = make_table();

// Rows of 14 note bytes: the seven letters with their sharps, then tie and rest.
constexpr std::string_view kRowLetters[] = {"c", "c+", "d", "d+", "e", "f", "f+",
                                            "g", "g+", "a", "a+", "b", "^", "r"};
// By duration index: the length as written, and its ticks (triplet lengths count none).
constexpr std::string_view kLengths[kDurationCount] = {"1", "2",  "3",  "4.", "4",  "6",  "8.",
                                                       "8", "12", "16", "24", "32", "48", "64"};
constexpr int kTicks[kDurationCount] = {64, 32, 0, 24, 16, 0, 12, 8, 0, 4, 0, 2, 0, 1};

constexpr std::string_view kDrumNotes[] = {"c",  "c+", "d",  "d+", "e",  "f",
                                           "f+", "g",  "g+", "a",  "a+", "b"};

} // namespace

const Opcode& opcode(std::uint8_t byte) {
    return kTable[byte];
}

std::string_view note_letter(std::uint8_t byte) {
    return kRowLetters[byte / kDurationCount];
}

std::string_view note_length(std::uint8_t byte) {
    return kLengths[byte % kDurationCount];
}

int note_ticks(std::uint8_t byte) {
    return kTicks[byte % kDurationCount];
}

std::string_view drum_note(int slot) {
    return kDrumNotes[slot];
}

} // namespace scorescribe
