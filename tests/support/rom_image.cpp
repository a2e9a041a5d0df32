/*
 * Builds a ROM image in memory for tests and saves it to disk. The table setters turn an index
 * into an address, encode their value little-endian where it is a number, and pass it to put, the
 * one place that changes the bytes and cuts them off at the image's end. Setters return the image
 * so that calls can be chained, and where two writes overlap the later one wins.
 */
#include "tests/support/rom_image.h"

#include "formats/bytes.h"
#include "formats/spc_layout.h"
#include "io/file_io.h"

#include <algorithm>
#include <array>

namespace support {

namespace {
constexpr std::uint32_t kWordSize = 2;

// Indexes count from 0: volume word 3 lies at 0x7241D + 2 * 3 = 0x72423.
std::uint32_t entry(std::uint32_t table, int index, std::uint32_t size) {
    return table + size * static_cast<std::uint32_t>(index);
}
} // namespace

Bytes length_prefixed(std::span<const std::uint8_t> body) {
    return length_prefixed(static_cast<std::uint16_t>(body.size()), body);
}

// The item is sized by the body alone, so length_word may disagree with it: 0x0102 before a
// three-byte body gives 02 01 and then those three bytes.
Bytes length_prefixed(std::uint16_t length_word, std::span<const std::uint8_t> body) {
    Bytes item(kWordSize + body.size());
    formats::store_u16le(item.data(), length_word);
    std::copy(body.begin(), body.end(), item.begin() + kWordSize);
    return item;
}

// Values wrap past 255: four bytes from seed 0xFE are FE FF 00 01.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(seed + k);
    return bytes;
}

RomImage::RomImage(std::size_t size) : bytes_(size, 0) {}

RomImage& RomImage::put(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    // This check must come first, or the subtraction below would wrap around to a huge size. With
    // 16 bytes in the image, four bytes put at offset 14 leave two written and two dropped.
    if (offset >= bytes_.size()) return *this;
    std::size_t fits = std::min(bytes.size(), bytes_.size() - offset);
    std::copy_n(bytes.begin(), fits, bytes_.begin() + offset);
    return *this;
}

RomImage& RomImage::put_u16(std::uint32_t offset, std::uint16_t word) {
    std::array<std::uint8_t, kWordSize> bytes{};
    formats::store_u16le(bytes.data(), word);
    return put(offset, bytes);
}

RomImage& RomImage::put_u24(std::uint32_t offset, std::uint32_t value) {
    std::array<std::uint8_t, formats::kPointerSize> bytes{};
    formats::store_u24le(bytes.data(), value);
    return put(offset, bytes);
}

RomImage& RomImage::song_count(std::uint8_t count) {
    return put(rom_layout::kSongCount, std::span<const std::uint8_t>(&count, 1));
}

// The pointer is written even when the item falls past the end and is dropped, which gives a table
// entry that leads outside the image.
RomImage& RomImage::song(int index, std::uint32_t file_offset, std::span<const std::uint8_t> item) {
    song_pointer(index, formats::hirom_pointer(file_offset));
    return put(file_offset, item);
}

RomImage& RomImage::sample(int index, std::uint32_t file_offset,
                           std::span<const std::uint8_t> item) {
    sample_pointer(index, formats::hirom_pointer(file_offset));
    return put(file_offset, item);
}

RomImage& RomImage::song_pointer(int index, std::uint32_t pointer) {
    return put_u24(entry(rom_layout::kSpcPointers, index, formats::kPointerSize), pointer);
}

RomImage& RomImage::sample_pointer(int index, std::uint32_t pointer) {
    return put_u24(entry(rom_layout::kSamplePointers, index, formats::kPointerSize), pointer);
}

// A record longer than one table slot is cut so that it cannot spill into the next; a shorter one
// leaves the rest of its slot as it was.
RomImage& RomImage::instrument_record(int index, std::span<const std::uint8_t> record) {
    auto size = static_cast<std::uint32_t>(formats::kInstrumentRecordSize);
    return put(entry(rom_layout::kInstruments, index, size),
               record.first(std::min<std::size_t>(record.size(), size)));
}

RomImage& RomImage::drum_record(int index, std::span<const std::uint8_t> record) {
    auto size = static_cast<std::uint32_t>(formats::kDrumRecordSize);
    return put(entry(rom_layout::kDrumSets, index, size),
               record.first(std::min<std::size_t>(record.size(), size)));
}

RomImage& RomImage::volume(int index, std::uint16_t word) {
    return put_u16(entry(rom_layout::kVolumes, index, kWordSize), word);
}

RomImage& RomImage::sample_loop(int index, std::uint16_t word) {
    return put_u16(entry(rom_layout::kSampleLoops, index, kWordSize), word);
}

RomImage& RomImage::sample_pitch(int index, std::uint16_t word) {
    return put_u16(entry(rom_layout::kSamplePitch, index, kWordSize), word);
}

RomImage& RomImage::sample_adsr(int index, std::uint16_t word) {
    return put_u16(entry(rom_layout::kSampleAdsr, index, kWordSize), word);
}

bool RomImage::write(const std::string& path) const {
    io::File file = io::File::open(path, "wb");
    if (!file) return false;
    bool written = file.write(bytes_);
    // Closing comes first in the condition so that it happens even after a failed write, and an
    // error reported only at close still counts.
    return file.close() && written;
}

} // namespace support
