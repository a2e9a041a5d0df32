/*
 * Builds the block header and converts between file offsets and pointer table entries, adding the
 * HiROM base one way and removing it the other.
 */
#include "formats/spc_layout.h"

#include "formats/bytes.h"

#include <cstdio>

namespace formats {

SpcHeader make_spc_header(std::int32_t length, const ChannelStarts& starts) {
    SpcHeader header{};
    auto len = static_cast<std::uint32_t>(length);
    store_u16le(&header[kSpcLengthField], len);
    store_u16le(&header[kSpcFirstStartField], static_cast<std::uint32_t>(starts[0]));
    store_u16le(&header[kSpcLengthCopyField], len);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        // With a length of 0x120, a channel whose start is 0 gets 0x120 in both lists.
        auto start = starts[ch] != 0 ? static_cast<std::uint32_t>(starts[ch]) : len;
        store_u16le(&header[spc_start_field(ch)], start);
        store_u16le(&header[spc_start_copy_field(ch)], start);
    }
    return header;
}

// Offset 0x012345 becomes 0xC12345. From 0x400000 up the base is not added, and only the low 24
// bits remain.
std::uint32_t hirom_pointer(std::uint32_t file_offset) {
    std::uint32_t address = file_offset <= kHiRomMaxOffset ? file_offset + kHiRomBase : file_offset;
    return address & 0xFFFFFF;
}

std::uint32_t file_offset_from_pointer(std::uint32_t pointer) {
    return pointer > kHiRomBase ? pointer - kHiRomBase : pointer;
}

std::string numbered_path(std::string_view prefix, unsigned number, std::string_view suffix) {
    // Two digits is a minimum, so larger numbers widen the name; the buffer has room for all eight
    // digits of a 32-bit value.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02X", number);
    std::string path;
    path.reserve(prefix.size() + 8 + suffix.size());
    path.append(prefix).append(digits).append(suffix);
    return path;
}

} // namespace formats
