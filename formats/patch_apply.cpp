// The BPS reader: a patch from anywhere is hostile input, so every number is bounded before it
// is used and every action is checked against both images before it copies a byte.
#include "formats/bytes.h"
#include "formats/patch.h"

#include <algorithm>
#include <array>
#include <limits>

namespace formats {
namespace {

constexpr std::size_t kCrcBytes = 12; // source, target and patch CRC32 at the end
constexpr std::array<std::uint8_t, 4> kMagic{'B', 'P', 'S', '1'};
// A number of more than ten bytes overflows 64 bits.
constexpr int kLongestNumber = 10;

struct PatchReader {
    std::span<const std::uint8_t> data; // the patch without its checksums
    std::size_t at = 0;
    bool failed = false;

    std::uint8_t byte() {
        if (at >= data.size()) {
            failed = true;
            return 0;
        }
        return data[at++];
    }
    // number := byte* ; x += (b & 0x7F) * shift; the top bit ends it, else shift <<= 7, x += shift
    std::uint64_t number() {
        std::uint64_t x = 0, shift = 1;
        for (int i = 0; i < kLongestNumber && !failed; ++i) {
            const std::uint8_t b = byte();
            x += (b & 0x7F) * shift;
            if ((b & 0x80) != 0) return x;
            shift <<= 7;
            x += shift;
        }
        failed = true;
        return 0;
    }
};

struct Cursors {
    std::int64_t source = 0;
    std::int64_t target = 0;
};

// The relative cursor move of a copy: d >> 1 bytes, backwards when the low bit is set.
bool move_cursor(PatchReader& in, std::int64_t& cursor) {
    const std::uint64_t d = in.number();
    if (in.failed || (d >> 1) > std::uint64_t(std::numeric_limits<std::int64_t>::max() / 2))
        return false;
    const auto step = static_cast<std::int64_t>(d >> 1);
    cursor += (d & 1) != 0 ? -step : step;
    return true;
}

bool copy_from(std::span<const std::uint8_t> from, std::int64_t& cursor, std::uint64_t length,
               std::vector<std::uint8_t>& out) {
    if (cursor < 0 || std::uint64_t(cursor) > from.size() || length > from.size() - cursor)
        return false;
    out.insert(out.end(), from.begin() + cursor, from.begin() + cursor + std::int64_t(length));
    cursor += std::int64_t(length);
    return true;
}

// action := number ((length - 1) << 2 | kind) [literal bytes | cursor move]
bool run_action(PatchReader& in, std::span<const std::uint8_t> source, std::uint64_t target_size,
                Cursors& cursors, std::vector<std::uint8_t>& out) {
    const std::uint64_t action = in.number();
    const std::uint64_t length = (action >> 2) + 1;
    if (in.failed || length > target_size - out.size()) return false;
    switch (action & 3) {
    case 0: { // SourceRead: the source's bytes at the same place
        std::int64_t at = std::int64_t(out.size());
        return copy_from(source, at, length, out);
    }
    case 1: // TargetRead: literal bytes
        if (length > in.data.size() - in.at) return false;
        out.insert(out.end(), in.data.begin() + std::int64_t(in.at),
                   in.data.begin() + std::int64_t(in.at + length));
        in.at += length;
        return true;
    case 2: // SourceCopy
        return move_cursor(in, cursors.source) && copy_from(source, cursors.source, length, out);
    default: // TargetCopy: byte by byte, since it may read what it writes
        if (!move_cursor(in, cursors.target) || cursors.target < 0) return false;
        for (std::uint64_t i = 0; i < length; ++i) {
            if (std::uint64_t(cursors.target) >= out.size()) return false;
            out.push_back(out[std::size_t(cursors.target++)]);
        }
        return true;
    }
}

} // namespace

// patch := "BPS1" source-size target-size metadata-size metadata action* crc32 crc32 crc32
BpsResult apply_bps(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                    std::uint64_t largest_target) {
    if (patch.size() < kMagic.size() + kCrcBytes ||
        !std::equal(kMagic.begin(), kMagic.end(), patch.begin()))
        return {BpsStatus::malformed, {}, {}};
    const std::uint8_t* sums = patch.data() + patch.size() - kCrcBytes;
    if (crc32_of(patch.first(patch.size() - 4)) != load_u32le(sums + 8))
        return {BpsStatus::damaged, {}, {}};
    PatchReader in{patch.first(patch.size() - kCrcBytes), kMagic.size()};
    const std::uint64_t source_size = in.number(), target_size = in.number();
    const std::uint64_t metadata = in.number();
    if (in.failed || metadata > in.data.size() - in.at) return {BpsStatus::malformed, {}, {}};
    std::string text(in.data.begin() + std::ptrdiff_t(in.at),
                     in.data.begin() + std::ptrdiff_t(in.at + metadata));
    in.at += metadata;
    if (source_size != source.size() || crc32_of(source) != load_u32le(sums))
        return {BpsStatus::wrong_source, {}, {}};
    if (target_size > largest_target) return {BpsStatus::target_too_big, {}, {}};
    BpsResult result;
    result.metadata = std::move(text);
    result.target.reserve(target_size);
    Cursors cursors;
    while (in.at < in.data.size())
        if (!run_action(in, source, target_size, cursors, result.target))
            return {BpsStatus::malformed, {}, {}};
    if (result.target.size() != target_size) return {BpsStatus::malformed, {}, {}};
    if (crc32_of(result.target) != load_u32le(sums + 4)) return {BpsStatus::wrong_target, {}, {}};
    return result;
}

} // namespace formats
