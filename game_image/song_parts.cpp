/*
 * Derives from one song address both the list of parts a song occupies and the writes that fill
 * them, so the two must be kept in step. song_parts makes the song's own, and add_append extends
 * both lists for an appended song; it has to run before the checks if they are to cover its two
 * parts. The checks look at the parts alone and return the first misfit as a refusal. coalesce
 * then reduces the ordered writes to regions that no longer depend on order.
 */
#include "game_image/song_parts.h"

#include "game_image/sample_parts.h"

#include "formats/bytes.h"
#include "formats/spc_layout.h"
#include "io/text_format.h"

#include <algorithm>
#include <string>
#include <utility>

namespace game_image {

namespace {

using score::Record;

// For a drum record the address must have a drum table, since a negative table offset would yield
// a meaningless position; callers test has_drum_table() first.
std::int64_t record_base(const SongAddress& a, Record which) {
    return which == Record::instrument
               ? formats::instrument_record_offset(a.instrument_table, a.index)
               : formats::drum_record_offset(a.drum_table, a.index);
}

std::vector<io::Patch> song_writes(const score::Song& song, const SongAddress& a) {
    std::vector<io::Patch> writes;
    // Both records are cleared before the song's own writes land, so the bytes a song leaves unset
    // end up zero and do not keep what an earlier song had there.
    writes.push_back({record_base(a, Record::instrument),
                      std::vector<std::uint8_t>(formats::kInstrumentRecordSize, 0)});
    if (a.has_drum_table())
        writes.push_back(
            {record_base(a, Record::drum), std::vector<std::uint8_t>(formats::kDrumRecordSize, 0)});
    for (const auto& w : song.record_writes) {
        if (w.record == Record::drum && !a.has_drum_table()) continue;
        // Only the first `size` bytes of the slot's array belong to the write.
        writes.push_back({record_base(a, w.record) + w.offset,
                          std::vector<std::uint8_t>(w.bytes.begin(), w.bytes.begin() + w.size)});
    }
    writes.push_back({a.spc_offset, song.block});
    writes.push_back(
        pointer_write(formats::pointer_entry_offset(a.spc_table, a.index), a.spc_offset));
    return writes;
}

// Covers the same places as song_writes, but with each record as one whole part, however many
// small writes go into it.
std::vector<Part> own_parts(const score::Song& song, const SongAddress& a) {
    std::vector<Part> parts;
    parts.push_back({{record_base(a, Record::instrument), formats::kInstrumentRecordSize},
                     PartKind::instrument_record,
                     "instrument table record",
                     "instrument table record"});
    if (a.has_drum_table())
        parts.push_back({{record_base(a, Record::drum), formats::kDrumRecordSize},
                         PartKind::drum_record,
                         "drum set record",
                         "drum set record"});
    parts.push_back(
        {{a.spc_offset, song.length()}, PartKind::spc_data, "SPC data", "SPC data block"});
    parts.push_back({{formats::pointer_entry_offset(a.spc_table, a.index), formats::kPointerSize},
                     PartKind::spc_pointer,
                     "SPC pointer",
                     "SPC pointer table entry"});
    return parts;
}

io::Refusal misfit(std::string text) {
    return io::refusal(io::Cause::bad_input, std::move(text));
}

} // namespace

// The index is ignored for the count byte, a table with the single entry 0. The SPC data block
// lies in no table and so gets none.
std::optional<TableEntry> own_entry(PartKind kind, int index) {
    using formats::GameTable;
    switch (kind) {
    case PartKind::instrument_record:
        return TableEntry{GameTable::instruments, index};
    case PartKind::drum_record:
        return TableEntry{GameTable::drum_sets, index};
    case PartKind::spc_pointer:
        return TableEntry{GameTable::spc_pointers, index};
    case PartKind::count_byte:
        return TableEntry{GameTable::song_count, 0};
    case PartKind::volume:
        return TableEntry{GameTable::volumes, index};
    case PartKind::spc_data:
        break;
    }
    return std::nullopt;
}

SongParts song_parts(const score::Song& song, const SongAddress& address) {
    return {address, own_parts(song, address), song_writes(song, address)};
}

// Takes the song's index from the address already in `parts`, but places both entries by the game
// layout, whatever tables that address names.
void add_append(SongParts& parts, int count_after, std::uint16_t volume) {
    using formats::GameTable;
    const std::int64_t count_at = formats::game_entry_offset(GameTable::song_count, 0);
    const std::int64_t volume_at =
        formats::game_entry_offset(GameTable::volumes, parts.address.index);
    parts.parts.push_back({{count_at, formats::kGameCountSize},
                           PartKind::count_byte,
                           "song count byte",
                           "song count byte"});
    parts.parts.push_back(
        {{volume_at, formats::kGameWordSize}, PartKind::volume, "volume word", "volume word"});
    // The count is stored in one byte, so only the low eight bits of count_after are kept.
    parts.writes.push_back({count_at, {std::uint8_t(count_after)}});
    std::vector<std::uint8_t> word(formats::kGameWordSize);
    formats::store_u16le(word.data(), volume);
    parts.writes.push_back({volume_at, std::move(word)});
}

namespace {

// The region that holds offset, among disjoint ascending regions.
std::size_t region_of(const std::vector<io::Patch>& regions, std::int64_t offset) {
    // upper_bound finds the first region that starts after the offset, and the one before it is
    // the answer: with regions at 0x10 and 0x40, offset 0x25 finds 0x40 and steps back to index 0.
    // The offset may not lie before the first region, as there would be nothing to step back to;
    // the offsets of the writes the regions were made from never do.
    auto it = std::upper_bound(regions.begin(), regions.end(), offset,
                               [](std::int64_t at, const io::Patch& r) { return at < r.offset; });
    return std::size_t(std::prev(it) - regions.begin());
}

// The disjoint, ascending stretches that the writes cover, as regions without bytes yet;
// ends gets where each one ends.
std::vector<io::Patch> stretches(const std::vector<io::Patch>& writes,
                                 std::vector<std::int64_t>& ends) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans; // [begin, end)
    for (const auto& w : writes)
        spans.emplace_back(w.offset, w.offset + std::int64_t(w.bytes.size()));
    // Sorted by start, a span can only join the latest region or open a new one, so one pass is
    // enough.
    std::sort(spans.begin(), spans.end());
    std::vector<io::Patch> regions;
    for (const auto& [begin, end] : spans) {
        // Spans that merely touch are joined too: [0x10, 0x14) and [0x14, 0x18) become [0x10,
        // 0x18).
        if (!regions.empty() && begin <= ends.back()) {
            // A span may end inside the region it joins: after [0x10, 0x40), [0x20, 0x24) must not
            // pull the end back to 0x24.
            ends.back() = std::max(ends.back(), end);
            continue;
        }
        regions.push_back({begin, {}});
        ends.push_back(end);
    }
    return regions;
}

} // namespace

std::vector<io::Patch> coalesce(std::vector<io::Patch> writes) {
    std::vector<std::int64_t> ends;
    std::vector<io::Patch> regions = stretches(writes, ends);
    std::vector<int> sources(regions.size());
    // Counts the writes that fall in each region, which decides below whether bytes can be moved
    // or must be laid over each other.
    for (const auto& w : writes) ++sources[region_of(regions, w.offset)];
    // A region of one write is that write: its bytes move over (the song's block is most of
    // the image's change, and copying it costs more than all the rest).
    for (auto& w : writes) {
        // Moving the bytes out leaves w.offset as it was, so the second pass can still look the
        // region up.
        std::size_t i = region_of(regions, w.offset);
        if (sources[i] == 1)
            regions[i].bytes = std::move(w.bytes);
        else if (regions[i].bytes.empty())
            regions[i].bytes.resize(std::size_t(ends[i] - regions[i].offset));
    }
    // Replay in order: a later write over an earlier one wins, as it would on disk.
    for (const auto& w : writes) {
        std::size_t i = region_of(regions, w.offset);
        // The bytes of this write have been moved into the region already, and `w.bytes` no longer
        // holds them.
        if (sources[i] == 1) continue;
        io::Patch& r = regions[i];
        // The resized region starts as zeros, but its writes cover every byte of it. A four-byte
        // write at 0x10 followed by one byte at 0x12 gives a region at 0x10 whose third byte is
        // the later one.
        std::copy(w.bytes.begin(), w.bytes.end(), r.bytes.begin() + (w.offset - r.offset));
    }
    return regions;
}

io::Expected<void> check_length(const score::Song& song) {
    if (song.length() <= formats::kMaxBlockLength) return {};
    return misfit(
        io::format("\nSPC data is %d bytes long; at most 65535 bytes fit!\n", song.length()));
}

io::Expected<void> check_inside(const std::vector<Part>& parts, std::int64_t image_size) {
    for (const auto& part : parts) {
        // A part may end exactly at the image's end: 16 bytes at 0xFF0 fit an image of 0x1000
        // bytes.
        if (part.offset + part.size <= image_size) continue;
        return misfit(
            io::format("\nThe %s at offset 0x%llX (%lld bytes) lies past the end of the "
                       "ROM image (%lld bytes)!\n",
                       std::string(part.name).c_str(), static_cast<unsigned long long>(part.offset),
                       static_cast<long long>(part.size), static_cast<long long>(image_size)));
    }
    return {};
}

// Offset 0 would make pointer 0xC00000, which reads back as a plain offset, and an offset
// past 0x3FFFFF would wrap or point into a mirror of the image's start.
io::Expected<void> check_reach(const SongAddress& address) {
    if (address.spc_offset > 0 && address.spc_offset <= std::int64_t{formats::kHiRomMaxOffset})
        return {};
    return misfit(io::format("\nThe SPC data at offset 0x%X cannot be reached by a 24-bit pointer "
                             "(0x1 to 0x3FFFFF)!\n",
                             static_cast<unsigned>(address.spc_offset)));
}

// Writing one part over another would leave one of them broken whatever the order.
io::Expected<void> check_apart(const std::vector<Part>& parts) {
    // Each pair is compared once, the earlier part as `a`, so the message names them in list
    // order. An appended song with a drum set has six parts, which makes 15 pairs.
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            const Part &a = parts[i], &b = parts[j];
            if (!a.overlaps(b)) continue;
            return misfit(io::format("\nThe %s at offset 0x%llX (%lld bytes) overlaps the %s at "
                                     "offset 0x%llX!\n",
                                     std::string(a.name).c_str(),
                                     static_cast<unsigned long long>(a.offset),
                                     static_cast<long long>(a.size), std::string(b.name).c_str(),
                                     static_cast<unsigned long long>(b.offset)));
        }
    return {};
}

} // namespace game_image
