// Where a song lives in a ROM image: the SPC data block with its 38-byte header, the
// 3-byte HiROM pointer table, the 32-byte instrument records and the 36-byte drum set
// records, all indexed by SPC index. The compiler writes these and the extractor reads
// them, so both take the numbers from here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace formats {

inline constexpr int kChannelCount = 8;
inline constexpr int kSpcHeaderSize = 38;
inline constexpr int kMaxBlockLength = 0xFFFF; // positions are 16 bits wide
inline constexpr int kPointerSize = 3;
inline constexpr int kLastSpcIndex = 0xFF; // the song number is one byte
inline constexpr int kInstrumentRecordSize = 32;
inline constexpr int kDrumRecordSize = 36;
inline constexpr int kFirstInstrumentId = 32;
inline constexpr int kLastInstrumentId = 47;
inline constexpr int kInstrumentSlotCount = kLastInstrumentId - kFirstInstrumentId + 1;
inline constexpr int kDrumSlotSize = 3;
inline constexpr int kDrumSlotCount = 12; // one per note of the octave
static_assert(kDrumSlotCount * kDrumSlotSize == kDrumRecordSize);

// The header's fields, as byte positions in the block: the block length, channel 1's start
// alone, the length again, then the eight channel starts, twice over. The compiler writes
// them, the decompiler checks them and the listing reads the starts.
inline constexpr int kSpcLengthField = 0;
inline constexpr int kSpcFirstStartField = 2;
inline constexpr int kSpcLengthCopyField = 4;
inline constexpr int kSpcStartsField = 6;
inline constexpr int kSpcStartsCopyField = kSpcStartsField + 2 * kChannelCount;
static_assert(kSpcStartsCopyField + 2 * kChannelCount == kSpcHeaderSize);
constexpr int spc_start_field(int channel) {
    return kSpcStartsField + 2 * channel;
}
constexpr int spc_start_copy_field(int channel) {
    return kSpcStartsCopyField + 2 * channel;
}

// Banks 0xC0-0xFF map the first 4 MiB of a HiROM image.
inline constexpr std::uint32_t kHiRomBase = 0xC00000;
inline constexpr std::uint32_t kHiRomMaxOffset = 0x3FFFFF;

using SpcHeader = std::array<std::uint8_t, kSpcHeaderSize>;
using ChannelStarts = std::array<std::int32_t, kChannelCount>;

// The header from the block length and each channel's start (0 for a channel the song
// lacks, which the header then points at the block's end). Positions keep their low 16 bits.
SpcHeader make_spc_header(std::int32_t length, const ChannelStarts& starts);

// The 24-bit pointer table entry for a block at this file offset.
std::uint32_t hirom_pointer(std::uint32_t file_offset);

// The file offset an entry points at. Strictly above the base only: an entry of exactly
// 0xC00000 is taken as that file offset, not as offset 0.
std::uint32_t file_offset_from_pointer(std::uint32_t pointer);

// File offsets of song `index`'s entries. 64-bit, so that no table offset and index can
// overflow on the way to a range check.
constexpr std::int64_t pointer_entry_offset(std::int64_t table, int index) {
    return table + std::int64_t{kPointerSize} * index;
}
constexpr std::int64_t instrument_record_offset(std::int64_t table, int index) {
    return table + std::int64_t{kInstrumentRecordSize} * index;
}
constexpr std::int64_t drum_record_offset(std::int64_t table, int index) {
    return table + std::int64_t{kDrumRecordSize} * index;
}
// Offsets inside a record.
constexpr int instrument_slot_offset(int instrument_id) {
    return 2 * (instrument_id - kFirstInstrumentId);
}
constexpr int drum_slot_offset(int slot) {
    return kDrumSlotSize * slot;
}

// prefix + number in upper-case hexadecimal, at least two digits + suffix.
std::string numbered_path(std::string_view prefix, unsigned number, std::string_view suffix = {});

inline constexpr std::string_view kSongDirectory = "out/spc/";
inline constexpr std::string_view kSampleDirectory = "out/sample/";

// "out/spc/00" .. "out/spc/FF".
inline std::string song_base_name(unsigned spc_index) {
    return numbered_path(kSongDirectory, spc_index);
}

} // namespace formats
