/*
 * Decides whether a compiled song may go into a ROM image and what else must change with it,
 * working only from the image's map and writing nothing to the image. The two resolvers turn `-o
 * same` and `-o auto` into a concrete `spc_offset` in the settings, so they must run before
 * check_in_map, which reads that offset. check_in_map then tests the index, plans an append, and
 * compares each part to be written with the other parts and with the map's regions. Throughout, an
 * empty optional means go on and a string is the finished message that refuses the run. The
 * resulting MapPlan carries the extra writes, the overwritten regions and the room around the
 * block.
 */
#include "scorewright/song_map.h"

#include "io/text_format.h"

#include "formats/bytes.h"
#include "formats/song_table_options.h"

#include <algorithm>
#include <array>

namespace scorewright {

namespace {

using formats::GameTable;
using formats::MapRegion;

// The table a part belongs in: writing there is the part's job, not an overwrite.
struct OwnTable {
    PartKind part;
    GameTable table;
};
// A part kind without a row here owns no table, so writing it over one counts as an overwrite.
constexpr OwnTable kOwnTables[] = {
    {PartKind::instrument_record, GameTable::instruments},
    {PartKind::drum_record, GameTable::drum_sets},
    {PartKind::spc_pointer, GameTable::spc_pointers},
    {PartKind::count_byte, GameTable::song_count},
    {PartKind::volume, GameTable::volumes},
};

// Compares addresses, so `old_block` must point into the same map that `region` came from. A null
// `old_block` matches no region, which leaves a song without a block owning only its tables.
bool is_own(const RomPart& part, const MapRegion& region, const MapRegion* old_block) {
    if (&region == old_block) return true; // the song's block is the song's to replace
    if (region.kind != formats::RegionKind::table) return false;
    return std::any_of(std::begin(kOwnTables), std::end(kOwnTables), [&](const OwnTable& own) {
        // `number` is read as a GameTable only after the test above has shown that the region is a
        // table.
        return own.part == part.kind && int(own.table) == region.number;
    });
}

// "Song 2C", or "Song 300 (2C)" where -i was typed otherwise.
std::string song_name(const Settings& s) {
    std::string name = formats::song_as_typed(s.spc_index_typed, s.spc_index);
    name[0] = 'S';
    return name;
}

// Lets through only an index from 0 up to the song count, so the caller can take an index equal to
// the count as an append. With 44 songs, 43 replaces the last song, 44 (2C) appends, and 45 is
// refused because song 44 would be missing. With `--volume`, 43 is refused too.
std::optional<std::string> index_refusal(const formats::ImageMap& map, const Settings& s) {
    int count = map.song_count.value_or(0);
    if (s.spc_index >= formats::kGameSongRoom)
        return io::format("\n%s is beyond the tables' room: the image has %d songs "
                          "and room for %d (00 to %02X).\n",
                          song_name(s).c_str(), count, formats::kGameSongRoom,
                          unsigned(formats::kGameSongRoom - 1));
    // --volume asks for an append: an index that another run took meanwhile is refused
    // rather than replaced.
    if (s.volume >= 0 && s.spc_index < count)
        return io::format("\n%s is in the image already: the image has %d songs, so the next "
                          "new song is %02X (--volume appends a song).\n",
                          song_name(s).c_str(), count, unsigned(count));
    if (s.spc_index > count)
        return io::format("\n%s would leave a gap: the image has %d songs (room for %d), so the "
                          "next new song is %02X.\n",
                          song_name(s).c_str(), count, formats::kGameSongRoom, unsigned(count));
    return std::nullopt;
}

// An appended song raises the count byte and gets its volume word, in the same update.
std::optional<std::string> plan_append(const formats::ImageMap& map, const Settings& s,
                                       MapPlan& plan) {
    if (s.volume < 0)
        return io::format("\n%s is a new song (the image has %d songs): give its volume word with "
                          "--volume N (0 to 65535).\n",
                          song_name(s).c_str(), plan.count_before);
    // The caller has set `count_before` already, and this is the one place where the two counts
    // come to differ.
    plan.count_after = plan.count_before + 1;
    std::int64_t volume_at = formats::game_table(GameTable::volumes).offset +
                             std::int64_t{formats::kGameWordSize} * s.spc_index;
    plan.added.push_back(
        {{formats::game_table(GameTable::song_count).offset, formats::kGameCountSize},
         PartKind::count_byte,
         "song count byte",
         "song count byte"});
    plan.added.push_back(
        {{volume_at, formats::kGameWordSize}, PartKind::volume, "volume word", "volume word"});
    // `added[0]` is the count byte only because `added` was empty on entry; the order of the two
    // pushes above matters.
    plan.added_writes.push_back({plan.added[0].offset, {std::uint8_t(plan.count_after)}});
    std::vector<std::uint8_t> word(formats::kGameWordSize);
    // The low byte goes first: volume 300 (0x012C) is stored as 2C 01.
    formats::store_u16le(word.data(), std::uint32_t(s.volume));
    plan.added_writes.push_back({volume_at, word});
    // Tested by the part's end, so a part that stops exactly at the image's last byte still fits.
    // A refusal here leaves the plan filled in, and the caller returns at once without using it.
    for (const RomPart& part : plan.added)
        if (part.offset + part.size > map.image_size)
            return io::format(
                "\nThe %s at offset 0x%llX (%lld bytes) lies past the end of the ROM "
                "image (%lld bytes)!\n",
                std::string(part.name).c_str(), static_cast<unsigned long long>(part.offset),
                static_cast<long long>(part.size), static_cast<long long>(map.image_size));
    return std::nullopt;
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

// Every region of the map that a part would write over and that is not its own; the message
// names the first such part and all it would overwrite.
std::optional<std::string> overwrites(const formats::ImageMap& map,
                                      const std::vector<RomPart>& parts, const MapRegion* old_block,
                                      MapPlan& plan) {
    std::optional<std::string> first;
    // Goes on after the first conflict, because `plan.overwritten` must list every part that hits
    // something, even though the returned message names just one.
    for (const RomPart& part : parts) {
        std::vector<const MapRegion*> hit;
        for (const MapRegion* region : map.overlapping(part.offset, part.size))
            if (!is_own(part, *region, old_block)) hit.push_back(region);
        if (hit.empty()) continue;
        std::string what = io::format(
            "the %s at offset 0x%llX (%lld bytes)", std::string(part.name).c_str(),
            static_cast<unsigned long long>(part.offset), static_cast<long long>(part.size));
        plan.overwritten.push_back(what + " over " + named_briefly(hit));
        if (!first) {
            // Capitalised only after the lower-case form has gone into `plan.overwritten`; the
            // message starts a sentence with it.
            what[0] = 'T';
            first = "\n" + what + " would overwrite " + named_briefly(hit) + "!\n";
        }
    }
    return first;
}

} // namespace

std::optional<std::string> resolve_same_offset(const formats::ImageMap& map, Settings& s) {
    if (!uses_game_layout(s))
        return std::string("\n-o same needs the game layout: give -L, or -S 0x70D18 -I 0x70E11 "
                           "(with -d 0x71871 or no -d).\n");
    if (map.image_size < map.tables_needed())
        return io::format("\nThe ROM image (%lld bytes) is too small for the music tables: at "
                          "least %lld bytes needed, so -o same finds no block to replace.\n",
                          static_cast<long long>(map.image_size),
                          static_cast<long long>(map.tables_needed()));
    // The index is tested before the block pointer, so that a song past the count and a song whose
    // pointer is 0 get different messages.
    int count = map.song_count.value_or(0);
    const MapRegion* old_block = map.song(s.spc_index);
    if (s.spc_index >= count)
        return io::format("\n%s is not in the image: it has %d songs, so -o same finds no "
                          "block to replace.\n",
                          formats::song_as_typed(s.spc_index_typed, s.spc_index).c_str(), count);
    if (old_block == nullptr)
        return io::format("\n%s's pointer is 0, so -o same finds no block to replace.\n",
                          formats::song_as_typed(s.spc_index_typed, s.spc_index).c_str());
    s.spc_offset = static_cast<std::int32_t>(old_block->offset);
    return std::nullopt;
}

// Places the block as a list of one item, offering its present span, if it has one, and the
// `--free` ranges. The settings change only on success.
std::optional<std::string> resolve_auto_offset(const formats::ImageMap& map, int length,
                                               Settings& s) {
    if (!uses_game_layout(s))
        return std::string("\n-o auto needs the game layout: give -L, or -S 0x70D18 -I 0x70E11 "
                           "(with -d 0x71871 or no -d).\n");
    std::optional<formats::ImageSpan> now;
    if (const MapRegion* old_block = map.song(s.spc_index))
        now = formats::ImageSpan{old_block->offset, old_block->size};
    const formats::PlaceItem item{io::format("song %02X", unsigned(s.spc_index)), length, now};
    const formats::PlacePlan plan = formats::place_items({&item, 1}, s.free);
    if (plan.placed.empty())
        return io::format("\nsong %02X (%d bytes) fits neither its place nor the declared free "
                          "space: the largest free stretch is %lld bytes; declare more with "
                          "--free.\n",
                          unsigned(s.spc_index), length,
                          static_cast<long long>(plan.largest_free_left));
    s.spc_offset = static_cast<std::int32_t>(plan.placed.front().offset);
    // A block that stays put is from here on treated like `-o same`, so check_in_map holds it to
    // the old block's size.
    s.same_offset = !plan.placed.front().moved;
    return std::nullopt;
}

// The checks run in a fixed order and the first refusal ends them, so a plan is complete only when
// `refusal` is empty.
MapVerdict check_in_map(const formats::ImageMap& map, const Song& song, const Settings& s) {
    MapVerdict verdict;
    MapPlan& plan = verdict.plan;
    // Equal counts stand for a replacement; plan_append raises the second one for a new song.
    plan.count_before = plan.count_after = map.song_count.value_or(0);
    if ((verdict.refusal = index_refusal(map, s))) return verdict;
    if (s.spc_index == plan.count_before && (verdict.refusal = plan_append(map, s, plan)))
        return verdict;
    const MapRegion* old_block = map.song(s.spc_index);
    // `same_offset` requires that the song has a block in the map, as its size is read here
    // without a null test. A new block of equal length fits; one byte more is refused, even if the
    // bytes behind the old block are unused.
    if (s.same_offset && song.length() > old_block->size) {
        verdict.refusal = io::format("\nThe SPC data (%d bytes) does not fit in the place of %s "
                                     "at 0x%llX (%lld bytes)!\n",
                                     song.length(), old_block->name().c_str(),
                                     static_cast<unsigned long long>(old_block->offset),
                                     static_cast<long long>(old_block->size));
        return verdict;
    }
    std::vector<RomPart> parts = rom_parts(song, s);
    // The count byte and volume word join the song's own parts before the checks below, so they
    // too are tested for overlap and overwriting.
    parts.insert(parts.end(), plan.added.begin(), plan.added.end());
    // --force lets a part write over the image's other regions, never over another part.
    if ((verdict.refusal = parts_overlap(parts))) return verdict;
    // Called even under `--force`, because it also fills `plan.overwritten`; the force setting
    // only decides whether its message stops the run.
    auto refusal = overwrites(map, parts, old_block, plan);
    if (refusal && !s.force) {
        verdict.refusal = refusal;
        // Only this refusal carries the hint, being the only one that `--force` lifts.
        verdict.hint = "scorewright: nothing was written; romsifter --list shows the image's "
                       "unused stretches, and --force writes anyway\n";
        return verdict;
    }
    // The old block is passed as one to ignore, since this song replaces it and its bytes should
    // not limit the room.
    std::array<const MapRegion*, 1> ignore{old_block};
    plan.room = map.room_around(s.spc_offset, song.length(), ignore);
    return verdict;
}

} // namespace scorewright
