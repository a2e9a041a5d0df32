/*
 * Works out where a sample's table entries lie and builds the patches that fill them, without
 * touching an image. sample_parts gives the offsets, and the write functions pair them with values
 * by position: word k goes to word_entries[k]. song_parts.cpp uses pointer_write for its SPC
 * pointer too.
 */
#include "game_image/sample_parts.h"

#include "formats/bytes.h"
#include "formats/spc_layout.h"

namespace game_image {

SampleParts sample_parts(int number) {
    // Sample n is entry n - 1 of each sample table.
    SampleParts parts{
        number, formats::game_entry_offset(formats::GameTable::sample_pointers, number - 1), {}};
    for (std::size_t k = 0; k < kSampleWordTables.size(); ++k)
        parts.word_entries[k] = formats::game_entry_offset(kSampleWordTables[k], number - 1);
    return parts;
}

io::Patch pointer_write(std::int64_t entry, std::int64_t offset) {
    io::Patch pointer{entry, std::vector<std::uint8_t>(formats::kPointerSize)};
    // The offset is narrowed to 32 bits and stored low byte first, so the caller must have made
    // sure that a pointer can reach it.
    formats::store_u24le(pointer.bytes.data(),
                         formats::hirom_pointer(static_cast<std::uint32_t>(offset)));
    return pointer;
}

std::vector<io::Patch> word_writes(const SampleParts& parts, const SampleWords& words) {
    std::vector<io::Patch> writes;
    for (std::size_t k = 0; k < words.size(); ++k) {
        io::Patch word{parts.word_entries[k], std::vector<std::uint8_t>(formats::kGameWordSize)};
        formats::store_u16le(word.bytes.data(), words[k]);
        writes.push_back(std::move(word));
    }
    return writes;
}

std::vector<io::Patch> entry_writes(const SampleParts& parts, std::int64_t offset,
                                    const SampleWords& words) {
    // Four patches in all: the pointer, then one for each word.
    std::vector<io::Patch> writes{pointer_write(parts.pointer_entry, offset)};
    for (io::Patch& word : word_writes(parts, words)) writes.push_back(std::move(word));
    return writes;
}

} // namespace game_image
