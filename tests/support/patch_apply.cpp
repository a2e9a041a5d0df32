/*
 * Applies BPS and IPS patches in memory and returns an empty optional when one is malformed or
 * does not fit its source. Both formats are read through Reader, whose failed flag stays set once
 * the data runs out, so callers can read several fields and check once.
 */
#include "tests/support/patch_apply.h"

#include <zlib.h>

#include <cstring>

namespace test_support {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Reader {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
    bool failed = false;

    std::uint8_t byte() {
        if (at >= data.size()) {
            failed = true;
            return 0;
        }
        return data[at++];
    }
    // Seven bits a byte, lowest first, with the high bit marking the last byte. Adding shift after
    // each continued byte gives every value a single spelling: 0xFF is 127 and 00 80 is 128. Ten
    // bytes is the limit for 64 bits.
    std::uint64_t number() {
        std::uint64_t x = 0, shift = 1;
        for (int i = 0; i < 10 && !failed; ++i) {
            const std::uint8_t b = byte();
            x += (b & 0x7F) * shift;
            if (b & 0x80) return x;
            shift <<= 7;
            x += shift;
        }
        failed = true;
        return 0;
    }
    std::uint64_t big_endian(int width) {
        std::uint64_t x = 0;
        for (int i = 0; i < width; ++i) x = (x << 8) | byte();
        return x;
    }
};

std::uint32_t crc(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t u32le(std::span<const std::uint8_t> p) {
    // The top byte is widened first, as shifting it as an int could reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Runs one action; false when it reads or writes out of bounds.
bool bps_action(Reader& in, std::span<const std::uint8_t> source, Bytes& out,
                std::int64_t& source_cursor, std::int64_t& target_cursor) {
    const std::uint64_t action = in.number();
    // The low two bits choose the action and the rest is the length less one: 16 means kind 0 with
    // 5 bytes.
    const std::size_t length = (action >> 2) + 1;
    const auto kind = action & 3;
    if (kind == 0) {
        // Kind 0 copies from the same position in the source as the output has reached.
        if (out.size() + length > source.size()) return false;
        out.insert(out.end(), source.begin() + out.size(), source.begin() + out.size() + length);
    } else if (kind == 1) {
        for (std::size_t i = 0; i < length; ++i) out.push_back(in.byte());
    } else {
        const std::uint64_t d = in.number();
        // The sign is the lowest bit, so 5 means -2.
        const auto delta = static_cast<std::int64_t>(d >> 1) * ((d & 1) ? -1 : 1);
        std::int64_t& cursor = kind == 2 ? source_cursor : target_cursor;
        cursor += delta;
        for (std::size_t i = 0; i < length; ++i, ++cursor) {
            // Taken anew for each byte because out grows: a copy that starts at its last byte
            // repeats that byte.
            const std::size_t limit = kind == 2 ? source.size() : out.size();
            if (cursor < 0 || static_cast<std::size_t>(cursor) >= limit) return false;
            out.push_back(kind == 2 ? source[cursor] : out[cursor]);
        }
    }
    return !in.failed;
}

} // namespace

std::optional<Bytes> apply_bps(std::span<const std::uint8_t> patch,
                               std::span<const std::uint8_t> source) {
    // Four bytes of signature, three numbers of at least one byte and three checksums.
    if (patch.size() < 4 + 3 + 12 || std::memcmp(patch.data(), "BPS1", 4) != 0) return {};
    // Checksums of the source, the target and the patch, in that order; the last covers everything
    // before itself.
    const auto tail = patch.last(12);
    if (u32le(tail.subspan(8)) != crc(patch.first(patch.size() - 4))) return {};
    if (u32le(tail.first(4)) != crc(source)) return {};
    // Ends before the checksums, so no action can read them as data.
    Reader in{patch.first(patch.size() - 12), 4};
    if (in.number() != source.size()) return {};
    const std::uint64_t target_size = in.number();
    // Skips the metadata. The right side is evaluated first, so at already stands behind the
    // length when it is added.
    in.at += in.number();
    Bytes out;
    std::int64_t source_cursor = 0, target_cursor = 0;
    while (in.at < in.data.size())
        if (!bps_action(in, source, out, source_cursor, target_cursor)) return {};
    if (in.failed || out.size() != target_size) return {};
    if (u32le(tail.subspan(4, 4)) != crc(out)) return {};
    return out;
}

std::optional<Bytes> apply_ips(std::span<const std::uint8_t> patch,
                               std::span<const std::uint8_t> source) {
    if (patch.size() < 8 || std::memcmp(patch.data(), "PATCH", 5) != 0) return {};
    Bytes out(source.begin(), source.end());
    Reader in{patch, 5};
    for (;;) {
        const std::uint64_t offset = in.big_endian(3);
        if (in.failed) return {};
        // The letters "EOF" stand where the next offset would be.
        if (offset == 0x454F46) break;
        std::uint64_t size = in.big_endian(2);
        // A size of zero announces a run: a two-byte count and one byte to repeat.
        const bool run = size == 0;
        if (run) size = in.big_endian(2);
        const std::uint8_t fill = run ? in.byte() : 0;
        // A record may reach past the end; any gap is filled with zeros.
        if (out.size() < offset + size) out.resize(offset + size);
        for (std::uint64_t i = 0; i < size; ++i) out[offset + i] = run ? fill : in.byte();
        if (in.failed) return {};
    }
    // Three bytes after the end marker give the final size; any other remainder is refused.
    if (in.at + 3 == patch.size())
        out.resize(in.big_endian(3));
    else if (in.at != patch.size())
        return {};
    return out;
}

} // namespace test_support
