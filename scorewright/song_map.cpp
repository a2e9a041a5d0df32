#include "scorewright/song_map.h"

#include "io/text_format.h"

#include "formats/song_table_options.h"

#include <algorithm>
#include <array>

namespace scorewright {

namespace {

using formats::GameTable;
using formats::MapRegion;
using game_image::Part;
using game_image::PartKind;
using game_image::SongAddress;

// Whether writing the part over the region is the part's job, not an overwrite: the song's
// old block, or the part's own entry of a game table (a mistyped table offset that puts a
// record over another song's entry is no such job).
bool is_own(const Part& part, int index, const MapRegion& region, const MapRegion* old_block) {
    if (&region == old_block) return true; // the song's block is the song's to replace
    if (region.kind != formats::RegionKind::table) return false;
    return game_image::is_own_entry(region, part, game_image::own_entry(part.kind, index));
}

// Which regions of the map a part is checked against: all of them under the game layout,
// only the game's tables otherwise (the songs and samples the map finds are the game's, which
// tables given otherwise need not describe).
enum class Scope { whole_map, tables };

// "Song 2C", or "Song 300 (2C)" where -i was typed otherwise.
std::string song_name(std::string_view typed, int index) {
    std::string name = formats::song_as_typed(std::string(typed), index);
    name[0] = 'S';
    return name;
}

io::Refusal refusal(std::string text) {
    return io::refusal(io::Cause::bad_input, std::move(text));
}

io::Expected<void> check_index(const formats::ImageMap& map, int index, const MapAsk& ask) {
    int count = map.song_count.value_or(0);
    if (index >= formats::kGameSongRoom)
        return refusal(io::format("\n%s is beyond the tables' room: the image has %d songs "
                                  "and room for %d (00 to %02X).\n",
                                  song_name(ask.index_typed, index).c_str(), count,
                                  formats::kGameSongRoom, unsigned(formats::kGameSongRoom - 1)));
    // --volume asks for an append: an index that another run took meanwhile is refused
    // rather than replaced.
    if (ask.volume >= 0 && index < count)
        return refusal(
            io::format("\n%s is in the image already: the image has %d songs, so the next "
                       "new song is %02X (--volume appends a song).\n",
                       song_name(ask.index_typed, index).c_str(), count, unsigned(count)));
    if (index > count)
        return refusal(
            io::format("\n%s would leave a gap: the image has %d songs (room for %d), so the "
                       "next new song is %02X.\n",
                       song_name(ask.index_typed, index).c_str(), count, formats::kGameSongRoom,
                       unsigned(count)));
    return {};
}

// An appended song raises the count byte and gets its volume word, in the same update.
io::Expected<void> plan_append(const formats::ImageMap& map, game_image::SongParts& parts,
                               const MapAsk& ask, MapPlan& plan) {
    if (ask.volume < 0)
        return refusal(io::format("\n%s is a new song (the image has %d songs): give its volume "
                                  "word with --volume N (0 to 65535).\n",
                                  song_name(ask.index_typed, parts.address.index).c_str(),
                                  plan.count_before));
    plan.count_after = plan.count_before + 1;
    game_image::add_append(parts, plan.count_after, std::uint16_t(ask.volume));
    std::vector<Part> added(parts.parts.end() - 2, parts.parts.end());
    return game_image::check_inside(added, map.image_size);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // The first name is tested before the last, so a single name gets no "and": one gives "a", two
    // "a and b", three "a, b and c".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The regions a part would write over: the first few by name, the rest summed up.
std::string named_briefly(const std::vector<const MapRegion*>& hit) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < hit.size() && i < formats::kRegionsNamed; ++i)
        names.push_back((hit[i]->kind == formats::RegionKind::table ? "the " : "") +
                        hit[i]->described());
    if (hit.size() <= formats::kRegionsNamed) return joined(names);
    std::string text;
    for (const std::string& name : names) text += name + ", ";
    // Drops the final comma and space, since the summary of the remaining regions follows after a
    // space alone.
    text.resize(text.size() - 2);
    return text + " " + formats::more_regions(std::span(hit).subspan(formats::kRegionsNamed));
}

// The first part that would write over a region not its own, and the first such region.
struct FirstHit {
    const Part* part = nullptr;
    const MapRegion* region = nullptr;
};

// Every region of the map in scope that a part would write over and that is not its own; the
// refusal names the first such part and all it would overwrite.
io::Expected<void> overwrites(const formats::ImageMap& map, const game_image::SongParts& parts,
                              const MapRegion* old_block, Scope scope, MapPlan& plan,
                              FirstHit& first_hit) {
    std::optional<io::Refusal> first;
    for (const Part& part : parts.parts) {
        std::vector<const MapRegion*> hit;
        for (const MapRegion* region : map.overlapping(part.offset, part.size))
            if ((scope == Scope::whole_map || region->kind == formats::RegionKind::table) &&
                !is_own(part, parts.address.index, *region, old_block))
                hit.push_back(region);
        if (hit.empty()) continue;
        std::string what = io::format(
            "the %s at offset 0x%llX (%lld bytes)", std::string(part.name).c_str(),
            static_cast<unsigned long long>(part.offset), static_cast<long long>(part.size));
        plan.overwritten.push_back(what + " over " + named_briefly(hit));
        if (!first) {
            what[0] = 'T';
            first = refusal("\n" + what + " would overwrite " + named_briefly(hit) + "!\n");
            first_hit = {&part, hit.front()};
        }
    }
    if (first) return *first;
    return {};
}

// The option that places a part in its table, the offset it gave and the game's table.
struct TableOption {
    PartKind part;
    const char* option;
    std::int64_t SongAddress::*given;
    GameTable table;
};
constexpr TableOption kTableOptions[] = {
    {PartKind::spc_pointer, "-S", &SongAddress::spc_table, GameTable::spc_pointers},
    {PartKind::instrument_record, "-I", &SongAddress::instrument_table, GameTable::instruments},
    {PartKind::drum_record, "-d", &SongAddress::drum_table, GameTable::drum_sets},
};

// Where a table offset went wrong, and the value -L would give: "-S 0x70D00 lies in the
// sample ADSR table; the game's SPC pointer table is at 0x70D18".
std::string layout_hint(const SongAddress& address, const FirstHit& hit) {
    for (const TableOption& t : kTableOptions) {
        if (t.part != hit.part->kind) continue;
        const std::int64_t given = address.*t.given;
        const formats::GameTableLayout& game = formats::game_table(t.table);
        const std::string where =
            hit.region->offset <= given && given < hit.region->end()
                ? "lies in the " + hit.region->name()
                : io::format("puts song %02X's %s at 0x%llX, in the %s", unsigned(address.index),
                             std::string(hit.part->name).c_str(),
                             static_cast<unsigned long long>(hit.part->offset),
                             hit.region->name().c_str());
        return io::format("scorewright: %s 0x%llX %s; the game's %s is at 0x%llX\n", t.option,
                          static_cast<unsigned long long>(given), where.c_str(),
                          std::string(game.name).c_str(),
                          static_cast<unsigned long long>(game.offset));
    }
    return {};
}

const char* const kNothingWritten = "scorewright: nothing was written; romsifter --list shows "
                                    "the image's unused stretches, and --force writes anyway\n";

// The refusal when the new block is longer than the old one it replaces.
io::Expected<void> check_old_room(const MapRegion& old_block, std::int64_t length) {
    if (length <= old_block.size) return {};
    return refusal(io::format("\nThe SPC data (%d bytes) does not fit in the place of %s at 0x%llX "
                              "(%lld bytes)!\n",
                              int(length), old_block.name().c_str(),
                              static_cast<unsigned long long>(old_block.offset),
                              static_cast<long long>(old_block.size)));
}

std::int64_t block_length(const game_image::SongParts& parts) {
    for (const Part& part : parts.parts)
        if (part.kind == PartKind::spc_data) return part.size;
    return 0;
}

const char* const kNeedsLayout = "needs the game layout: give -L, or -S 0x70D18 -I 0x70E11 "
                                 "(with -d 0x71871 or no -d).\n";

} // namespace

io::Expected<Where> resolve_same_offset(const formats::ImageMap& map, const SongAddress& address,
                                        std::string_view index_typed) {
    if (!address.game_layout()) return refusal(std::string("\n-o same ") + kNeedsLayout);
    if (map.image_size < map.tables_needed())
        return refusal(io::format("\nThe ROM image (%lld bytes) is too small for the music "
                                  "tables: at least %lld bytes needed, so -o same finds no block "
                                  "to replace.\n",
                                  static_cast<long long>(map.image_size),
                                  static_cast<long long>(map.tables_needed())));
    int count = map.song_count.value_or(0);
    const std::string name = formats::song_as_typed(std::string(index_typed), address.index);
    if (address.index >= count)
        return refusal(io::format("\n%s is not in the image: it has %d songs, so -o same finds no "
                                  "block to replace.\n",
                                  name.c_str(), count));
    const MapRegion* old_block = map.song(address.index);
    if (old_block == nullptr)
        return refusal(io::format("\n%s's pointer is 0, so -o same finds no block to replace.\n",
                                  name.c_str()));
    return Where{old_block->offset, true};
}

io::Expected<Where> resolve_auto_offset(const formats::ImageMap& map, int length,
                                        const SongAddress& address,
                                        std::span<const formats::FreeRange> free) {
    if (!address.game_layout()) return refusal(std::string("\n-o auto ") + kNeedsLayout);
    std::optional<formats::ImageSpan> now;
    if (const MapRegion* old_block = map.song(address.index))
        now = formats::ImageSpan{old_block->offset, old_block->size};
    const unsigned index = unsigned(address.index);
    const formats::PlaceItem item{io::format("song %02X", index), length, now};
    const formats::PlacePlan plan = formats::place_items({&item, 1}, free);
    if (plan.placed.empty())
        return refusal(io::format("\nsong %02X (%d bytes) fits neither its place nor the declared "
                                  "free space: the largest free stretch is %lld bytes; declare "
                                  "more with --free.\n",
                                  index, length, static_cast<long long>(plan.largest_free_left)));
    return Where{plan.placed.front().offset, !plan.placed.front().moved};
}

io::Expected<MapPlan> check_in_map(const formats::ImageMap& map, game_image::SongParts& parts,
                                   const MapAsk& ask, std::ostream& err) {
    MapPlan plan;
    const int index = parts.address.index;
    plan.count_before = plan.count_after = map.song_count.value_or(0);
    if (auto indexed = check_index(map, index, ask); !indexed) return indexed.refusal();
    if (index == plan.count_before)
        if (auto appended = plan_append(map, parts, ask, plan); !appended)
            return appended.refusal();
    const MapRegion* old_block = map.song(index);
    const std::int64_t length = block_length(parts);
    if (ask.in_place)
        if (auto fits = check_old_room(*old_block, length); !fits) return fits.refusal();
    // --force lets a part write over the image's other regions, never over another part.
    if (auto apart = game_image::check_apart(parts.parts); !apart) return apart.refusal();
    FirstHit hit;
    auto over = overwrites(map, parts, old_block, Scope::whole_map, plan, hit);
    if (!over && !ask.force) {
        err << kNothingWritten;
        return over.refusal();
    }
    std::array<const MapRegion*, 1> ignore{old_block};
    plan.room = map.room_around(parts.address.spc_offset, length, ignore);
    return plan;
}

io::Expected<MapPlan> check_in_tables(const formats::ImageMap& map,
                                      const game_image::SongParts& parts, bool force,
                                      std::ostream& err) {
    MapPlan plan;
    if (!map.holds_game_tables()) return plan;
    FirstHit hit;
    auto over = overwrites(map, parts, nullptr, Scope::tables, plan, hit);
    if (over || force) return plan;
    err << layout_hint(parts.address, hit) << kNothingWritten;
    return over.refusal();
}

} // namespace scorewright
