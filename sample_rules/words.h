// The three words a sample has in the game's tables besides its pointer: where it loops, its
// pitch correction and its ADSR envelope. Each is given by an option, by a file beside the
// sample file (romsifter's dump names), or kept as the image has it.
#pragma once

#include "formats/game_layout.h"
#include "game_image/sample_parts.h"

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
// The image's sample parts keep the words in this order.
static_assert(kWords[0].table == game_image::kSampleWordTables[0] &&
              kWords[1].table == game_image::kSampleWordTables[1] &&
              kWords[2].table == game_image::kSampleWordTables[2]);

enum class WordSource { option, file, image };

struct Word {
    std::uint16_t value = 0;
    WordSource source = WordSource::image;
    std::string origin; // the option, or the file's path
};

// "from --loop", "from out/sample/05.loop", "kept from the image".
std::string word_origin(const Word& word);

} // namespace sample_rules
