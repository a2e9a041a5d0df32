/*
 * Tells which game tables a planned write would disturb. tables_under asks the map for the regions
 * under the write and drops the one that is_own_entry recognises, which in turn relies on
 * entry_span for the bytes the write may change.
 */
#include "game_image/table_guard.h"

namespace game_image {

std::optional<formats::ImageSpan> entry_span(const TableEntry& own) {
    const formats::GameTableLayout& layout = formats::game_table(own.table);
    formats::ImageSpan span{formats::game_entry_offset(own.table, own.entry), layout.entry_size};
    // The limit is the table's room; an entry that ends exactly there still counts.
    const std::int64_t room_end = layout.offset + formats::game_table_room(own.table);
    if (own.entry < 0 || span.end() > room_end) return std::nullopt;
    return span;
}

namespace {

bool within(const formats::ImageSpan& inner, const formats::ImageSpan& outer) {
    return inner.offset >= outer.offset && inner.end() <= outer.end();
}

} // namespace

bool is_own_entry(const formats::MapRegion& table, const formats::ImageSpan& span,
                  std::optional<TableEntry> own) {
    // A table region's number is the GameTable value it stands for, hence the comparison with the
    // enum.
    if (!own || table.number != static_cast<int>(own->table)) return false;
    auto entry = entry_span(*own);
    // A write that runs even one byte past its entry is not its own, so its table is reported like
    // any other.
    return entry && within(span, *entry);
}

std::vector<const formats::MapRegion*> tables_under(const formats::ImageMap& map,
                                                    const formats::ImageSpan& span,
                                                    std::optional<TableEntry> own) {
    std::vector<const formats::MapRegion*> hit;
    if (!map.holds_game_tables()) return hit;
    for (const formats::MapRegion* region : map.overlapping(span.offset, span.size))
        if (region->kind == formats::RegionKind::table && !is_own_entry(*region, span, own))
            hit.push_back(region);
    return hit;
}

} // namespace game_image
