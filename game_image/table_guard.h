// The game's tables guarded against writes that do not know the layout: in an image that
// holds them, a write may change a table only in its own entry (a song's pointer, record or
// volume word, the count byte), whatever offsets the command line gave. A mistyped table
// offset lands in another table; this says which.
#pragma once

#include "formats/game_layout.h"
#include "formats/image_map.h"
#include "formats/image_span.h"

#include <optional>
#include <vector>

namespace game_image {

// The entry of a game table a write is meant for.
struct TableEntry {
    formats::GameTable table;
    int entry; // counted from 0
};

// The bytes of that entry, when it lies inside its table's room (else none: an entry past
// the room belongs to the table that follows).
std::optional<formats::ImageSpan> entry_span(const TableEntry& own);

// Whether a write of `span` into this table region is its own entry's: the table is own's,
// and the write lies wholly within own's entry.
bool is_own_entry(const formats::MapRegion& table, const formats::ImageSpan& span,
                  std::optional<TableEntry> own);

// The tables of the map that a write of `span` changes beyond its own entry: every table
// region it shares a byte with, except own's table when the write lies wholly within own's
// entry. Empty when the image does not hold the game's tables (ImageMap::holds_game_tables).
std::vector<const formats::MapRegion*> tables_under(const formats::ImageMap& map,
                                                    const formats::ImageSpan& span,
                                                    std::optional<TableEntry> own);

} // namespace game_image
