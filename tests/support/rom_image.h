// Synthetic ROM images in the extractor's fixed layout: a zero-filled image of a chosen size
// with the song count, pointers, records, words and length-prefixed items put where the game
// keeps them. The layout is stated here on its own, apart from the extractor's table, so
// that a slip in either shows up as a failing dump.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

namespace rom_layout {
inline constexpr std::uint32_t kSongCount = 0x70AE9;
inline constexpr std::uint32_t kSamplePointers = 0x70AEA;
inline constexpr std::uint32_t kSampleLoops = 0x70BA4;
inline constexpr std::uint32_t kSamplePitch = 0x70C20;
inline constexpr std::uint32_t kSampleAdsr = 0x70C9C;
inline constexpr std::uint32_t kSpcPointers = 0x70D18;
inline constexpr std::uint32_t kInstruments = 0x70E11;
inline constexpr std::uint32_t kDrumSets = 0x71871;
inline constexpr std::uint32_t kVolumes = 0x7241D;
inline constexpr int kSampleCount = 62;
inline constexpr int kMaxSongCount = 255;
// Just past the volume word of song 255: every table fits at any count.
inline constexpr std::uint32_t kTablesEnd = kVolumes + 2 * kMaxSongCount;
// A 1 MiB image: the tables, and room after them for songs and samples.
inline constexpr std::uint32_t kDefaultImageSize = 0x100000;
} // namespace rom_layout

// The length word (the body's size unless given) followed by the body. A word larger than
// the body lets an image claim more bytes than it holds.
Bytes length_prefixed(std::span<const std::uint8_t> body);
Bytes length_prefixed(std::uint16_t length_word, std::span<const std::uint8_t> body);

// `size` bytes counting up from `seed`, so that neighbouring items differ.
Bytes pattern(std::size_t size, std::uint8_t seed);

class RomImage {
  public:
    // A zero-filled image; bytes put past its end are dropped, as if the image ended there.
    explicit RomImage(std::size_t size = rom_layout::kDefaultImageSize);

    RomImage& put(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    RomImage& song_count(std::uint8_t count);

    // Item at a file offset, its table entry the HiROM pointer to it.
    RomImage& song(int index, std::uint32_t file_offset, std::span<const std::uint8_t> item);
    RomImage& sample(int index, std::uint32_t file_offset, std::span<const std::uint8_t> item);
    // A raw 24-bit table entry, written as given.
    RomImage& song_pointer(int index, std::uint32_t pointer);
    RomImage& sample_pointer(int index, std::uint32_t pointer);

    RomImage& instrument_record(int index, std::span<const std::uint8_t> record);
    RomImage& drum_record(int index, std::span<const std::uint8_t> record);
    RomImage& volume(int index, std::uint16_t word);
    RomImage& sample_loop(int index, std::uint16_t word);
    RomImage& sample_pitch(int index, std::uint16_t word);
    RomImage& sample_adsr(int index, std::uint16_t word);

    const Bytes& bytes() const { return bytes_; }
    // False when the file cannot be written in full.
    bool write(const std::string& path) const;

  private:
    RomImage& put_u16(std::uint32_t offset, std::uint16_t word);
    RomImage& put_u24(std::uint32_t offset, std::uint32_t value);

    Bytes bytes_;
};

} // namespace support
