#include "soundtrack/plan.h"

#include "formats/bytes.h"
#include "formats/spc_layout.h"
#include "game_image/sample_parts.h"
#include "game_image/song_parts.h"
#include "io/text_format.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace soundtrack {

namespace {

io::Refusal refuse(std::string text) {
    return io::refusal(io::Cause::bad_input, std::move(text), io::Stream::err);
}

// A declared range may only hold bytes no region of the map claims: the places this build
// releases are free to the placer already, and one it keeps must not be given out twice.
io::Expected<void> check_range(const FreeText& given, const formats::FreeRange& range,
                               const std::string& path, const formats::ImageMap& map) {
    if (range.last >= map.image_size)
        return refuse(io::format("%s:%d:%d: error: free range %s ends past the image (%lld "
                                 "bytes)\n",
                                 path.c_str(), given.line, given.column, given.text.c_str(),
                                 static_cast<long long>(map.image_size)));
    for (const formats::MapRegion* region :
         map.overlapping(range.first, range.last - range.first + 1)) {
        return refuse(io::format("%s:%d:%d: error: free range %s holds %s\n", path.c_str(),
                                 given.line, given.column, given.text.c_str(),
                                 region->described().c_str()));
    }
    return {};
}

io::Expected<std::vector<formats::FreeRange>> read_free(const Manifest& m, const std::string& path,
                                                        const formats::ImageMap& map) {
    std::vector<formats::FreeRange> ranges;
    for (const FreeText& given : m.free) {
        auto range = formats::parse_free_range(given.text);
        if (!range)
            return refuse(io::format("%s:%d:%d: error: '%s' is no range: FIRST-LAST, as in "
                                     "\"0xE0000-0xEFFFF\"\n",
                                     path.c_str(), given.line, given.column, given.text.c_str()));
        if (auto checked = check_range(given, *range, path, map); !checked)
            return checked.refusal();
        ranges.push_back(*range);
    }
    return ranges;
}

io::Refusal refuse_unplaced(const formats::PlacePlan& placement) {
    std::string text = "soundtrack: nothing was written: not everything fits\n";
    for (const formats::Unplaced& item : placement.unplaced)
        text += io::format("  %s (%lld bytes) does not fit\n", item.name.c_str(),
                           static_cast<long long>(item.size));
    text += io::format("  the largest free stretch left is %lld bytes\n",
                       static_cast<long long>(placement.largest_free_left));
    return refuse(text);
}

// The map's tables, songs and samples that the build leaves alone, given to the placer as items
// that stay where they are: a place a moved item leaves is only free where none of them lies
// (two samples may share one place, and a broken image may put an item over a table).
constexpr const char* kHeld = ""; // no item of the manifest has an empty name

// Items by name: a whole game's items are each looked up once, not searched for each time.
class ItemIndex {
  public:
    explicit ItemIndex(const std::vector<Item>& items) {
        for (std::size_t i = 0; i < items.size(); ++i) at_.try_emplace(items[i].name, i);
    }
    bool has(const std::string& name) const { return at_.contains(name); }
    template <class Items> auto& of(Items& items, const std::string& name) const {
        return items[at_.at(name)];
    }

  private:
    std::unordered_map<std::string_view, std::size_t> at_;
};

void hold_the_rest(const std::vector<Item>& items, const formats::ImageMap& map,
                   std::vector<formats::PlaceItem>& wanted) {
    ItemIndex index(items);
    for (const formats::MapRegion& region : map.regions)
        if (!index.has(region.name()))
            wanted.push_back({kHeld, region.size, formats::ImageSpan(region)});
}

// An item's pointer entry, to its new place, and its records and words.
void add_entries(const formats::Placed& placed, const Item& item, std::vector<io::Patch>& to) {
    to.push_back(game_image::pointer_write(item.pointer_entry, placed.offset));
    to.insert(to.end(), item.words.begin(), item.words.end());
}

} // namespace

io::Expected<Plan> plan_build(const Manifest& m, const std::string& path,
                              const std::vector<Item>& items, const formats::ImageMap& map) {
    auto free = read_free(m, path, map);
    if (!free) return free.refusal();
    std::vector<formats::PlaceItem> wanted;
    for (const Item& item : items)
        wanted.push_back({item.name, static_cast<std::int64_t>(item.bytes.size()), item.now});
    hold_the_rest(items, map, wanted);
    Plan plan{formats::place_items(wanted, *free), std::move(*free)};
    std::erase_if(plan.placement.placed,
                  [](const formats::Placed& placed) { return placed.name == kHeld; });
    if (!plan.placement.unplaced.empty()) return refuse_unplaced(plan.placement);
    return plan;
}

std::vector<io::Patch> take_writes(const Plan& plan, std::vector<Item>& items) {
    std::vector<io::Patch> writes, entries;
    ItemIndex index(items);
    for (const formats::Placed& placed : plan.placement.placed) {
        Item& item = index.of(items, placed.name);
        writes.push_back({placed.offset, std::move(item.bytes)});
        add_entries(placed, item, entries);
    }
    // Hundreds of small table writes become a few; the items' bytes are not joined, as that
    // would copy the whole soundtrack once more (fresh pages are dear next to a few writes).
    for (io::Patch& region : game_image::coalesce(std::move(entries)))
        writes.push_back(std::move(region));
    return writes;
}

std::string plan_text(const Plan& plan, const std::vector<Item>& items) {
    std::string text;
    ItemIndex index(items);
    for (const formats::Placed& placed : plan.placement.placed) {
        const Item& item = index.of(items, placed.name);
        std::string was = item.now ? formats::byte_range(item.now->offset, item.now->size) : "new";
        text += io::format("%s: %s -> %s (%lld bytes)%s\n", placed.name.c_str(), was.c_str(),
                           formats::byte_range(placed.offset, placed.size).c_str(),
                           static_cast<long long>(placed.size), placed.moved ? ", moved" : "");
    }
    for (const formats::FreeRange& range : plan.free) {
        std::int64_t left = 0;
        for (const formats::ImageSpan& span : plan.placement.free_left)
            if (span.offset >= range.first && span.end() <= range.last + 1) left += span.size;
        text += io::format(
            "free 0x%llX-0x%llX: %lld bytes left\n", static_cast<unsigned long long>(range.first),
            static_cast<unsigned long long>(range.last), static_cast<long long>(left));
    }
    return text;
}

} // namespace soundtrack
