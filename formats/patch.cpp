#include "formats/patch.h"

#include "formats/bytes.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>

namespace formats {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stretch [first, end) of the target that differs from the source, or lies past its end.
struct Change {
    std::int64_t first;
    std::int64_t end;
};

// The target's stretches that differ from the original: byte by byte inside the original's
// stretches, and all of what lies past its end. Adjacent runs are one change.
std::vector<Change> changes(const Original& source, std::span<const std::uint8_t> target) {
    std::vector<Change> found;
    const auto size = static_cast<std::int64_t>(target.size());
    auto add = [&](std::int64_t first, std::int64_t end) {
        if (!found.empty() && found.back().end == first)
            found.back().end = end;
        else
            found.push_back({first, end});
    };
    for (const OriginalStretch& stretch : source.stretches) {
        const std::int64_t end =
            std::min({size, source.size, stretch.offset + std::int64_t(stretch.before.size())});
        for (std::int64_t at = stretch.offset; at < end;) {
            auto differs = [&](std::int64_t i) {
                return stretch.before[std::size_t(i - stretch.offset)] != target[std::size_t(i)];
            };
            if (!differs(at)) {
                ++at;
                continue;
            }
            const std::int64_t first = at;
            while (at < end && differs(at)) ++at;
            add(first, at);
        }
    }
    if (size > source.size) add(source.size, size);
    return found;
}

void append(Bytes& out, std::span<const std::uint8_t> target, std::int64_t first,
            std::int64_t end) {
    out.insert(out.end(), target.begin() + first, target.begin() + end);
}

// -- BPS --------------------------------------------------------------------------------------

void put_number(Bytes& out, std::uint64_t x) {
    for (;;) {
        const auto low = static_cast<std::uint8_t>(x & 0x7F);
        x >>= 7;
        if (x == 0) {
            out.push_back(static_cast<std::uint8_t>(0x80 | low));
            return;
        }
        out.push_back(low);
        x -= 1;
    }
}

enum class BpsAction : std::uint64_t { source_read = 0, target_read = 1 };

// The length must be at least 1, because one less is stored, above two bits of kind: five literal
// bytes give (4 << 2) | 1 = 17, written as 91.
void put_action(Bytes& out, BpsAction kind, std::int64_t length) {
    put_number(out,
               (static_cast<std::uint64_t>(length - 1) << 2) | static_cast<std::uint64_t>(kind));
}

void put_u32(Bytes& out, std::uint32_t value) {
    std::array<std::uint8_t, 4> le{};
    store_u32le(le.data(), value);
    out.insert(out.end(), le.begin(), le.end());
}

void put_bps_actions(Bytes& out, const Original& source, std::span<const std::uint8_t> target) {
    std::int64_t written = 0;
    for (const Change& change : changes(source, target)) {
        if (change.first > written) put_action(out, BpsAction::source_read, change.first - written);
        put_action(out, BpsAction::target_read, change.end - change.first);
        append(out, target, change.first, change.end);
        written = change.end;
    }
    const auto size = static_cast<std::int64_t>(target.size());
    if (size > written) put_action(out, BpsAction::source_read, size - written);
}

// -- IPS --------------------------------------------------------------------------------------

constexpr std::int64_t ips_eof_marker = 0x454F46;
constexpr std::int64_t ips_record_limit = 0xFFFF;

void put_big_endian(Bytes& out, std::int64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length must be 1 to 65535: it has two bytes, and IPS readers take a zero length as the start
// of a run-length record.
void put_ips_record(Bytes& out, std::span<const std::uint8_t> target, std::int64_t first,
                    std::int64_t end) {
    put_big_endian(out, first, 3);
    put_big_endian(out, end - first, 2);
    append(out, target, first, end);
}

// Splits a change into records of at most 65535 bytes; a record that would start at the
// offset that spells "EOF" starts a byte earlier instead, so that no reader mistakes it for
// the end. Fails with the offset of the first record that three bytes cannot name.
std::optional<std::int64_t> put_ips_change(Bytes& out, std::span<const std::uint8_t> target,
                                           Change change) {
    for (std::int64_t at = change.first; at < change.end;) {
        // Stepping back repeats one byte of the target itself, so the patched result is unchanged.
        // The loop still advances, as a record can reach far beyond that byte. This also catches a
        // split that happens to land on the marker.
        const std::int64_t first = at == ips_eof_marker ? at - 1 : at;
        if (first >= ips_offset_limit) return first;
        const std::int64_t end = std::min(change.end, first + ips_record_limit);
        put_ips_record(out, target, first, end);
        // A change of 70000 bytes at offset 0 becomes records of 65535 and 4465 bytes.
        at = end;
    }
    return std::nullopt;
}

} // namespace

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t before) {
    uLong crc = before;
    // zlib takes a 32-bit length; an image larger than that is read in pieces.
    constexpr std::size_t piece = 1u << 30;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto n = std::min(piece, bytes.size() - at);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t crc32_joined(std::uint32_t first, std::uint32_t second, std::int64_t second_size) {
    return static_cast<std::uint32_t>(crc32_combine64(first, second, second_size));
}

// CRC32 is affine over GF(2): for messages of one length, crc(a) ^ crc(b) is the register's
// linear part of a ^ b, free of its start and end values. Here a ^ b is zero but for the
// stretch, where it is old ^ new, whose linear part is old_crc ^ new_crc; the zeros before
// the stretch add nothing and those after it carry that part forward, as joining it to a
// stretch of CRC32 0 of their length does.
std::uint32_t crc32_changed(std::uint32_t image_crc, std::int64_t size, std::int64_t offset,
                            std::int64_t length, std::uint32_t old_crc, std::uint32_t new_crc) {
    return image_crc ^ crc32_joined(old_crc ^ new_crc, 0, size - offset - length);
}

Original whole_original(std::span<const std::uint8_t> source) {
    return {static_cast<std::int64_t>(source.size()), crc32_of(source), {{0, source}}};
}

std::vector<std::uint8_t> make_bps(std::span<const std::uint8_t> source,
                                   std::span<const std::uint8_t> target) {
    return make_bps_from(whole_original(source), target);
}

std::vector<std::uint8_t> make_bps_from(const Original& source,
                                        std::span<const std::uint8_t> target) {
    Bytes out{'B', 'P', 'S', '1'};
    put_number(out, static_cast<std::uint64_t>(source.size));
    put_number(out, target.size());
    put_number(out, 0);
    put_bps_actions(out, source, target);
    put_u32(out, source.crc);
    put_u32(out, crc32_of(target));
    put_u32(out, crc32_of(out));
    return out;
}

std::vector<std::uint8_t> make_bps_of_literals(std::int64_t size,
                                               std::span<const BpsLiteral> literals,
                                               std::uint32_t source_crc, std::uint32_t target_crc,
                                               std::string_view metadata) {
    std::vector<ImageSpan> places;
    std::vector<std::span<const std::uint8_t>> bytes;
    for (const BpsLiteral& literal : literals) {
        if (literal.bytes.empty()) continue;
        places.push_back({literal.offset, std::int64_t(literal.bytes.size())});
        bytes.push_back(literal.bytes);
    }
    BpsOfLiterals patch(size, places, metadata);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::copy(bytes[i].begin(), bytes[i].end(), patch.literal(i).begin());
    return std::move(patch).finish(source_crc, target_crc);
}

BpsOfLiterals::BpsOfLiterals(std::int64_t size, std::span<const ImageSpan> literals,
                             std::string_view metadata) {
    // Room for everything at once (a number takes at most kMaxNumber bytes), so that the
    // literals' places never move and the patch's pages are touched once.
    constexpr std::size_t kMaxNumber = 10, kSums = 12;
    std::size_t room = 4 + 4 * kMaxNumber + metadata.size() + kSums;
    for (const ImageSpan& literal : literals) room += 2 * kMaxNumber + std::size_t(literal.size);
    out_.reserve(room);
    for (char c : {'B', 'P', 'S', '1'}) out_.push_back(std::uint8_t(c));
    put_number(out_, std::uint64_t(size));
    put_number(out_, std::uint64_t(size));
    put_number(out_, metadata.size());
    out_.insert(out_.end(), metadata.begin(), metadata.end());
    std::int64_t written = 0;
    for (const ImageSpan& literal : literals) {
        if (literal.offset > written)
            put_action(out_, BpsAction::source_read, literal.offset - written);
        put_action(out_, BpsAction::target_read, literal.size);
        in_patch_.push_back({std::int64_t(out_.size()), literal.size});
        out_.resize(out_.size() + std::size_t(literal.size));
        written = literal.end();
    }
    if (size > written) put_action(out_, BpsAction::source_read, size - written);
}

std::span<std::uint8_t> BpsOfLiterals::literal(std::size_t i) {
    return std::span(out_).subspan(std::size_t(in_patch_[i].offset),
                                   std::size_t(in_patch_[i].size));
}

std::vector<std::uint8_t> BpsOfLiterals::finish(std::uint32_t source_crc,
                                                std::uint32_t target_crc) && {
    put_u32(out_, source_crc);
    put_u32(out_, target_crc);
    put_u32(out_, crc32_of(out_));
    return std::move(out_);
}

IpsPatch make_ips(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target) {
    return make_ips_from(whole_original(source), target);
}

IpsPatch make_ips_from(const Original& source, std::span<const std::uint8_t> target) {
    IpsPatch patch;
    Bytes out{'P', 'A', 'T', 'C', 'H'};
    for (const Change& change : changes(source, target)) {
        if (auto beyond = put_ips_change(out, target, change))
            return {IpsStatus::offset_too_large, {}, *beyond};
    }
    out.insert(out.end(), {'E', 'O', 'F'});
    const auto size = static_cast<std::int64_t>(target.size());
    if (size < source.size) {
        if (size >= ips_offset_limit) return {IpsStatus::offset_too_large, {}, size};
        put_big_endian(out, size, 3);
    }
    patch.bytes = std::move(out);
    return patch;
}

} // namespace formats
