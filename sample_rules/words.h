// The three words a sample has in the game's tables besides its pointer: where it loops, its
// pitch correction and its ADSR envelope. Each is given by an option, by a file beside the
// sample file (romsifter's dump names), or kept as the image has it.
#pragma once

#include "formats/game_layout.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sample_rules {

enum class WordKind { loop, pitch, adsr };
inline constexpr int kWordKinds = 3;

struct WordEntry {
    WordKind kind;
    std::string_view name;   // in messages
    std::string_view option; // the command line's
    std::string_view suffix; // of the file beside the sample file
    formats::GameTable table;
};

inline constexpr std::array<WordEntry, kWordKinds> kWords = {{
    {WordKind::loop, "loop word", "--loop", ".loop", formats::GameTable::sample_loops},
    {WordKind::pitch, "pitch word", "--pitch", ".pitch", formats::GameTable::sample_pitch},
    {WordKind::adsr, "ADSR word", "--adsr", ".ADSR", formats::GameTable::sample_adsr},
}};

constexpr const WordEntry& word_entry(WordKind kind) {
    return kWords[static_cast<std::size_t>(kind)];
}

enum class WordSource { option, file, image };

struct Word {
    std::uint16_t value = 0;
    WordSource source = WordSource::image;
    std::string origin; // the option, or the file's path
};

// "from --loop", "from out/sample/05.loop", "kept from the image".
std::string word_origin(const Word& word);

// File offset of sample `number`'s (1 to 62) entry in a sample table.
constexpr std::int64_t sample_entry(formats::GameTable table, int number) {
    return formats::game_entry_offset(table, number - 1);
}

} // namespace sample_rules
