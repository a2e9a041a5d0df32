// What a sample writes in an image, as one value: its BRR sample file at its offset, the
// pointer entry that leads there, and its loop, pitch and ADSR words in the game's tables.
#pragma once

#include "formats/game_layout.h"
#include "io/output_file.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace game_image {

// The three words a sample has besides its pointer, in the order of their tables.
inline constexpr std::array<formats::GameTable, 3> kSampleWordTables = {
    formats::GameTable::sample_loops, formats::GameTable::sample_pitch,
    formats::GameTable::sample_adsr};
using SampleWords = std::array<std::uint16_t, kSampleWordTables.size()>;

struct SampleParts {
    int number = 1; // 1 to 62
    std::int64_t pointer_entry = 0;
    std::array<std::int64_t, kSampleWordTables.size()> word_entries{};
};

// Sample `number`'s entries.
SampleParts sample_parts(int number);

// The pointer table entry that leads to a block or a sample at this file offset.
io::Patch pointer_write(std::int64_t entry, std::int64_t offset);

// The sample's pointer to offset, then its words, in the order of kSampleWordTables.
std::vector<io::Patch> entry_writes(const SampleParts& parts, std::int64_t offset,
                                    const SampleWords& words);
// Its words alone, for a caller that writes the pointer once the sample has a place.
std::vector<io::Patch> word_writes(const SampleParts& parts, const SampleWords& words);

} // namespace game_image
