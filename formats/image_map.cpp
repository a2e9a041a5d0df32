/*
 * Maps where an image's tables, songs and samples lie and lists the faults found. A Builder reads
 * the head of the music tables, follows the song and sample pointers to their length words and
 * adds a region for each, then checks the finished list. Faults in the layout become problems in
 * the map, while a failed read gives no map at all. The lookups hand out pointers into the region
 * list, which hold only while that list is unchanged.
 */
#include "formats/image_map.h"

#include "formats/bytes.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

namespace formats {

namespace {

// The count byte, the sample tables and the SPC pointer table lie back to back: one read
// takes them all, the pointer table at the largest count the byte can give.
constexpr std::int64_t kHeadOffset = game_table(GameTable::song_count).offset;
constexpr int kMaxCount = 255;
// The count byte and sample tables take 559 bytes and 255 pointers of 3 bytes follow, 1324 in all.
// A count beyond the 83-song room is reported but still followed, so find_items can index that
// far.
constexpr std::size_t kHeadSize =
    std::size_t(game_table_end(GameTable::spc_pointers, kMaxCount) - kHeadOffset);

// An item found through a pointer table, waiting for its length word.
struct Item {
    RegionKind kind;
    int number;
    std::uint32_t pointer;
    std::array<std::uint8_t, kGameWordSize> word{};
};

struct Builder {
    ImageMap& map;
    io::ImageReader& reader;
    std::array<std::uint8_t, kHeadSize> head{};

    bool add_tables();
    void find_items(RegionKind kind, GameTable pointers, int entries, std::vector<Item>& items);
    bool add_items();
    void find_past_end();
    void find_overlaps();
    void problem(ProblemKind kind, std::string text) {
        map.problems.push_back({kind, std::move(text)});
    }
};

bool Builder::add_tables() {
    for (int t = 0; t < kGameTableCount; ++t) {
        auto table = static_cast<GameTable>(t);
        // The number is the table's place in kGameLayout, where MapRegion::name() looks it up.
        // Song tables claim their full room whatever the count, so their spare entries never show
        // up as unused space.
        map.regions.push_back(
            {{game_table(table).offset, game_table_room(table)}, RegionKind::table, t, 0, 0});
    }
    // Below 0x70D18 bytes the count stays unset, and map_image then adds no songs or samples.
    if (map.image_size >= game_tables_needed(std::nullopt)) {
        if (!reader.read(kHeadOffset, head)) return false;
        map.song_count = head[0];
    }
    if (map.image_size < map.tables_needed())
        problem(ProblemKind::image_too_small,
                "the image (" + std::to_string(map.image_size) +
                    " bytes) is too small for the music tables: at least " +
                    std::to_string(map.tables_needed()) + " bytes needed");
    if (map.song_count && *map.song_count > kGameSongRoom)
        problem(ProblemKind::count_beyond_room,
                "the song count " + std::to_string(*map.song_count) +
                    " is beyond the tables' room for " + std::to_string(kGameSongRoom) + " songs");
    return true;
}

// Songs and samples: length-prefixed items behind a pointer table. An entry of 0 leads
// nowhere and is left off the map.
void Builder::find_items(RegionKind kind, GameTable pointers, int entries,
                         std::vector<Item>& items) {
    // An index into head is a file offset less kHeadOffset: sample entry 0 lies at 1, song entry 0
    // at 559. Songs are numbered from 0, samples from 1.
    for (int i = 0; i < entries; ++i) {
        std::uint32_t pointer =
            load_u24le(&head[std::size_t(game_entry_offset(pointers, i) - kHeadOffset)]);
        if (pointer != 0) items.push_back({kind, kind == RegionKind::song ? i : i + 1, pointer});
    }
}

// Every item's length word, gathered into few reads. A song's first word is its whole
// block's length; a sample's counts the bytes after the word.
bool Builder::add_items() {
    std::vector<Item> items;
    find_items(RegionKind::song, GameTable::spc_pointers, *map.song_count, items);
    find_items(RegionKind::sample, GameTable::sample_pointers, kGameSampleCount, items);
    std::vector<io::ReadRequest> requests;
    requests.reserve(items.size());
    // Each request refers to its item's own word, so items must not grow or move until read_all
    // has filled them.
    for (Item& item : items)
        requests.push_back({file_offset_from_pointer(item.pointer), item.word});
    if (!reader.read_all(requests)) return false;
    for (const Item& item : items) {
        std::int64_t offset = file_offset_from_pointer(item.pointer);
        std::uint16_t length = load_u16le(item.word.data());
        // A song length of 0 or 1 still takes up its 2-byte word; a sample length of 9 makes 11
        // bytes.
        std::int64_t size = item.kind == RegionKind::song
                                ? std::max<std::int64_t>(length, kGameWordSize)
                                : kGameWordSize + std::int64_t{length};
        map.regions.push_back({{offset, size}, item.kind, item.number, item.pointer, length});
    }
    return true;
}

// Tables are left out because add_tables reports a short image itself. An item that ends exactly
// at image_size fits.
void Builder::find_past_end() {
    for (const MapRegion& r : map.regions)
        if (r.kind != RegionKind::table && r.end() > map.image_size)
            problem(ProblemKind::past_end, r.described() + " reaches past the end of the image (" +
                                               std::to_string(map.image_size) + " bytes)");
}

// Two sample entries that lead to the very same item share it, as games share a silence;
// that is no fault.
bool shared(const MapRegion& a, const MapRegion& b) {
    return a.kind == RegionKind::sample && b.kind == RegionKind::sample && a.offset == b.offset &&
           a.size == b.size;
}

void Builder::find_overlaps() {
    std::vector<const MapRegion*> order;
    for (const MapRegion& r : map.regions) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const MapRegion* a, const MapRegion* b) { return a->offset < b->offset; });
    // In offset order the inner loop can stop at the first region that starts at or past the outer
    // one's end. With regions at 0-99, 10-19 and 50-59, the first is paired with both others and
    // the second with none.
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = i + 1; j < order.size() && order[j]->offset < order[i]->end(); ++j)
            if (!shared(*order[i], *order[j]))
                problem(ProblemKind::overlap,
                        order[i]->described() + " overlaps " + order[j]->described());
}

} // namespace

std::string MapRegion::name() const {
    switch (kind) {
    case RegionKind::table:
        return std::string(kGameLayout[std::size_t(number)].name);
    case RegionKind::song:
        return numbered_path("song ", unsigned(number));
    case RegionKind::sample:
        break;
    }
    return numbered_path("sample ", unsigned(number));
}

std::string MapRegion::described() const {
    return name() + " at " + byte_range(offset, size);
}

// The last byte is inclusive: offset 0x100 with size 0x10 gives 0x100-0x10F. A size of 0 or less
// has no last byte, so just the start is given.
std::string byte_range(std::int64_t offset, std::int64_t size) {
    char text[48];
    if (size <= 0)
        std::snprintf(text, sizeof text, "0x%" PRIX64, static_cast<std::uint64_t>(offset));
    else
        std::snprintf(text, sizeof text, "0x%" PRIX64 "-0x%" PRIX64,
                      static_cast<std::uint64_t>(offset),
                      static_cast<std::uint64_t>(offset + size - 1));
    return text;
}

// One range runs from the lowest start to the highest end, gaps included: songs at 0x100-0x10F and
// 0x200-0x20F give "and 2 more songs at 0x100-0x20F". Mixed kinds are called regions.
std::string more_regions(std::span<const MapRegion* const> rest) {
    if (rest.empty()) return {};
    std::int64_t first = rest.front()->offset, end = rest.front()->end();
    bool same_kind = true;
    for (const MapRegion* r : rest) {
        first = std::min(first, r->offset);
        end = std::max(end, r->end());
        same_kind = same_kind && r->kind == rest.front()->kind;
    }
    constexpr const char* kKinds[] = {"table", "song", "sample"};
    std::string kind = same_kind ? kKinds[static_cast<int>(rest.front()->kind)] : "region";
    return "and " + std::to_string(rest.size()) + " more " + kind + (rest.size() > 1 ? "s" : "") +
           " at " + byte_range(first, end - first);
}

std::optional<std::int64_t> ImageMap::music_begins() const {
    if (!holds_game_tables() || regions.empty()) return std::nullopt;
    // Regions stand in the order they were added, not by offset, so the lowest start takes a full
    // scan.
    std::int64_t first = regions.front().offset;
    for (const MapRegion& r : regions) first = std::min(first, r.offset);
    return first;
}

// Null when the song's pointer was 0, since find_items left it off the map, or when the index is
// beyond the count.
const MapRegion* ImageMap::song(int index) const {
    for (const MapRegion& r : regions)
        if (r.kind == RegionKind::song && r.number == index) return &r;
    return nullptr;
}

const MapRegion* ImageMap::sample(int number) const {
    for (const MapRegion& r : regions)
        if (r.kind == RegionKind::sample && r.number == number) return &r;
    return nullptr;
}

std::vector<const MapRegion*> ImageMap::overlapping(std::int64_t offset, std::int64_t size) const {
    std::vector<const MapRegion*> found;
    for (const MapRegion& r : regions)
        if (r.overlaps({offset, size})) found.push_back(&r);
    return found;
}

std::vector<Stretch> ImageMap::unused() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const MapRegion& r : regions) spans.emplace_back(r.offset, r.end());
    std::sort(spans.begin(), spans.end());
    std::vector<Stretch> stretches;
    // Starting at the first region's end keeps the space before it out of the result. With no
    // regions the whole image is one stretch.
    std::int64_t covered = spans.empty() ? 0 : spans.front().second;
    for (const auto& [begin, end] : spans) {
        if (begin > covered && covered < image_size)
            stretches.push_back({{covered, std::min(begin, image_size) - covered}, false});
        // The maximum matters for nested regions: after 10-49, one at 20-29 must not pull covered
        // back to 30.
        covered = std::max(covered, end);
    }
    if (covered < image_size) stretches.push_back({{covered, image_size - covered}, true});
    return stretches;
}

// Regions in ignore are matched by address, so they must point into this map's own list; their
// space then counts as free. With other regions at 100-199 and 500-599, 50 bytes at 300 get the
// room 200-499.
std::optional<Stretch> ImageMap::room_around(std::int64_t offset, std::int64_t size,
                                             std::span<const MapRegion* const> ignore) const {
    if (offset < 0 || offset + size > image_size) return std::nullopt;
    std::int64_t begin = 0, end = image_size;
    bool before_any = true;
    for (const MapRegion& r : regions) {
        if (std::find(ignore.begin(), ignore.end(), &r) != ignore.end()) continue;
        if (r.overlaps({offset, size})) return std::nullopt;
        if (r.end() <= offset) {
            begin = std::max(begin, r.end());
            before_any = false;
        }
        if (r.offset >= offset + size) end = std::min(end, r.offset);
    }
    if (before_any) begin = offset; // nothing known lies before it: claim no more than it uses
    return Stretch{{begin, end - begin}, end == image_size};
}

std::optional<ImageMap> map_image(io::ImageReader& reader) {
    ImageMap map;
    map.image_size = reader.size();
    Builder builder{map, reader};
    // The tables come first, as add_items needs the count and the pointers in head. The checks
    // come last, as they need the whole region list.
    if (!builder.add_tables()) return std::nullopt;
    if (map.song_count && !builder.add_items()) return std::nullopt;
    builder.find_past_end();
    builder.find_overlaps();
    return map;
}

ImageMap map_image(std::span<const std::uint8_t> image) {
    io::ImageReader reader = io::ImageReader::over(image);
    return *map_image(reader);
}

} // namespace formats
