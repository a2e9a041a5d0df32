/*
 * Lays a compiled song out in a ROM image and checks that it fits. rom_writes lists the byte
 * changes in the order they land, and coalesce turns such a list into disjoint regions with the
 * final bytes. rom_parts describes the same places as named spans, which misfit holds against the
 * image's size and own_overlap against each other. A place added to rom_writes therefore goes
 * unchecked until rom_parts names it too. The checks return a message to print, or nothing when
 * they pass.
 */
#include "scorewright/rom_fit.h"

#include "io/text_format.h"

#include "formats/bytes.h"
#include "formats/game_layout.h"

#include <algorithm>
#include <utility>

namespace scorewright {

namespace {

// File offset of record spc_index in the chosen table. For the drum table, ask has_drum_table
// first: a negative table offset would give a place that does not exist.
std::int64_t record_base(const Settings& s, Record which) {
    return which == Record::instrument
               ? formats::instrument_record_offset(s.instrument_table_offset, s.spc_index)
               : formats::drum_record_offset(s.drum_table_offset, s.spc_index);
}

// A negative offset means that no drum set table was given; 0 counts as a table.
bool has_drum_table(const Settings& s) {
    return s.drum_table_offset >= 0;
}

} // namespace

std::vector<Patch> rom_writes(const Song& song, const Settings& s) {
    // The cleared records go in first so that the directives' slots land on top of the zeros; the
    // other way round the clearing would wipe the slots, as the later write wins in coalesce.
    std::vector<Patch> writes;
    writes.push_back({record_base(s, Record::instrument),
                      std::vector<std::uint8_t>(formats::kInstrumentRecordSize, 0)});
    if (has_drum_table(s))
        writes.push_back(
            {record_base(s, Record::drum), std::vector<std::uint8_t>(formats::kDrumRecordSize, 0)});
    for (const auto& w : song.record_writes) {
        if (w.record == Record::drum && !has_drum_table(s)) continue;
        writes.push_back({record_base(s, w.record) + w.offset,
                          std::vector<std::uint8_t>(w.bytes.begin(), w.bytes.begin() + w.size)});
    }
    writes.push_back({s.spc_offset, song.block});
    std::vector<std::uint8_t> pointer(formats::kPointerSize);
    // The pointer is the HiROM address, low byte first: offset 0x80000 becomes 0xC80000, stored as
    // 00 00 C8.
    formats::store_u24le(pointer.data(), formats::hirom_pointer(std::uint32_t(s.spc_offset)));
    writes.push_back({formats::pointer_entry_offset(s.spc_table_offset, s.spc_index), pointer});
    return writes;
}

namespace {

// The region that holds offset, among disjoint ascending regions.
std::size_t region_of(const std::vector<Patch>& regions, std::int64_t offset) {
    // Finds the first region that starts after offset, so the one before it holds offset. With
    // regions at 0x100 and 0x200, offset 0x180 finds the second, and the step back gives index 0.
    // Some region must start at or before offset, or std::prev would leave the vector; stretches
    // ensures this for the writes it was given.
    auto it = std::upper_bound(regions.begin(), regions.end(), offset,
                               [](std::int64_t at, const Patch& r) { return at < r.offset; });
    return std::size_t(std::prev(it) - regions.begin());
}

// The disjoint, ascending stretches that the writes cover, as regions without bytes yet;
// ends gets where each one ends.
std::vector<Patch> stretches(const std::vector<Patch>& writes, std::vector<std::int64_t>& ends) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans; // [begin, end)
    for (const auto& w : writes)
        spans.emplace_back(w.offset, w.offset + std::int64_t(w.bytes.size()));
    std::sort(spans.begin(), spans.end());
    std::vector<Patch> regions;
    for (const auto& [begin, end] : spans) {
        // Touching spans merge as well as overlapping ones, and max keeps the longer end when one
        // lies inside another: [10,20), [12,15) and [20,24) become the single region [10,24).
        if (!regions.empty() && begin <= ends.back()) {
            ends.back() = std::max(ends.back(), end);
            continue;
        }
        regions.push_back({begin, {}});
        ends.push_back(end);
    }
    return regions;
}

} // namespace

std::vector<Patch> coalesce(std::vector<Patch> writes) {
    std::vector<std::int64_t> ends;
    std::vector<Patch> regions = stretches(writes, ends);
    std::vector<int> sources(regions.size());
    for (const auto& w : writes) ++sources[region_of(regions, w.offset)];
    // A region of one write is that write: its bytes move over (the song's block is most of
    // the image's change, and copying it costs more than all the rest).
    for (auto& w : writes) {
        std::size_t i = region_of(regions, w.offset);
        // A write whose bytes were moved keeps its offset, so region_of still works on it in the
        // replay below, which skips it because its region has a single source.
        if (sources[i] == 1)
            regions[i].bytes = std::move(w.bytes);
        else if (regions[i].bytes.empty())
            regions[i].bytes.resize(std::size_t(ends[i] - regions[i].offset));
    }
    // Replay in order: a later write over an earlier one wins, as it would on disk.
    for (const auto& w : writes) {
        std::size_t i = region_of(regions, w.offset);
        if (sources[i] == 1) continue;
        Patch& r = regions[i];
        std::copy(w.bytes.begin(), w.bytes.end(), r.bytes.begin() + (w.offset - r.offset));
    }
    return regions;
}

std::vector<RomPart> rom_parts(const Song& song, const Settings& s) {
    std::vector<RomPart> parts;
    parts.push_back({{record_base(s, Record::instrument), formats::kInstrumentRecordSize},
                     PartKind::instrument_record,
                     "instrument table record",
                     "instrument table record"});
    if (has_drum_table(s))
        parts.push_back({{record_base(s, Record::drum), formats::kDrumRecordSize},
                         PartKind::drum_record,
                         "drum set record",
                         "drum set record"});
    parts.push_back(
        {{s.spc_offset, song.length()}, PartKind::spc_data, "SPC data", "SPC data block"});
    parts.push_back(
        {{formats::pointer_entry_offset(s.spc_table_offset, s.spc_index), formats::kPointerSize},
         PartKind::spc_pointer,
         "SPC pointer",
         kPointerEntry});
    return parts;
}

bool uses_game_layout(const Settings& s) {
    return !s.individual_file &&
           formats::is_game_layout(s.spc_table_offset, s.instrument_table_offset,
                                   s.drum_table_offset);
}

std::optional<std::string> misfit(const Song& song, const Settings& s,
                                  std::optional<std::int64_t> image_size) {
    // Checked even without an image size, as this limit comes from the block and not from the
    // image.
    if (song.length() > formats::kMaxBlockLength)
        return io::format("\nSPC data is %d bytes long; at most 65535 bytes fit!\n", song.length());
    if (!image_size) return std::nullopt;
    for (const auto& part : rom_parts(song, s)) {
        // A part may end exactly where the image does: 3 bytes at 0xFFFFD fit an image of 0x100000
        // bytes.
        if (part.offset + part.size <= *image_size) continue;
        return io::format("\nThe %s at offset 0x%llX (%lld bytes) lies past the end of the ROM "
                          "image (%lld bytes)!\n",
                          std::string(part.name).c_str(),
                          static_cast<unsigned long long>(part.offset),
                          static_cast<long long>(part.size), static_cast<long long>(*image_size));
    }
    return std::nullopt;
}

// Offset 0 would make pointer 0xC00000, which reads back as a plain offset, and an offset
// past 0x3FFFFF would wrap or point into a mirror of the image's start.
std::optional<std::string> unreachable(const Settings& s) {
    if (s.spc_offset > 0 && s.spc_offset <= std::int32_t(formats::kHiRomMaxOffset))
        return std::nullopt;
    return io::format("\nThe SPC data at offset 0x%X cannot be reached by a 24-bit pointer (0x1 to "
                      "0x3FFFFF)!\n",
                      static_cast<unsigned>(s.spc_offset));
}

// Writing one part over another would leave one of them broken whatever the order.
std::optional<std::string> own_overlap(const Song& song, const Settings& s) {
    return parts_overlap(rom_parts(song, s));
}

std::optional<std::string> parts_overlap(const std::vector<RomPart>& parts) {
    // Each pair is compared once, and the part that comes earlier in the list is named first.
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            const RomPart &a = parts[i], &b = parts[j];
            if (!a.overlaps(b)) continue;
            return io::format("\nThe %s at offset 0x%llX (%lld bytes) overlaps the %s at offset "
                              "0x%llX!\n",
                              std::string(a.name).c_str(),
                              static_cast<unsigned long long>(a.offset),
                              static_cast<long long>(a.size), std::string(b.name).c_str(),
                              static_cast<unsigned long long>(b.offset));
        }
    return std::nullopt;
}

} // namespace scorewright
