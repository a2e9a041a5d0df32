/*
 * Turns a manifest's free ranges and a build's items into a placement, and that placement into
 * patches, a report and ledger entries. plan_build sets the order: the ledger is compared with the
 * image, the ranges are checked against what it still owns, the placer runs, and the result is
 * tested for items that found no room or lie out of reach. The other steps read the finished plan,
 * finding each item by the name in its placement and its fate by the same position. written_places
 * must run before take_writes, which empties the items' bytes that the checksums are taken from.
 */
#include "soundtrack/plan.h"

#include "formats/bytes.h"
#include "formats/patch.h"
#include "formats/spc_layout.h"
#include "game_image/sample_parts.h"
#include "game_image/song_parts.h"
#include "io/text_format.h"
#include "soundtrack/place_rules.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace soundtrack {

namespace {

// The offsets a pointer leads back to: 0xC00000 reads back as itself, not as 0, and past
// 0x3FFFFF the address wraps.
constexpr std::int64_t kFirstReached = 1;
constexpr std::int64_t kLastReached = formats::kHiRomMaxOffset;

// The text must bring its own newline, since nothing is added here.
io::Refusal refuse(std::string text) {
    return io::refusal(io::Cause::bad_input, std::move(text), io::Stream::err);
}

// A declared range may only hold bytes no region of the map claims, or places this
// soundtrack's builds wrote and nobody has written over since: the places this build releases
// are free to the placer already, and one it keeps must not be given out twice.
io::Expected<void> check_range(const FreeText& given, const formats::FreeRange& range,
                               const std::string& path, const formats::ImageMap& map,
                               std::span<const formats::ImageSpan> own) {
    // last is the range's final byte, not one past it, so in an image of 0x300000 bytes 0x2FFFFF
    // is the highest that passes and 0x300000 is refused.
    if (range.last >= map.image_size)
        return refuse(io::format("%s:%d:%d: error: free range %s ends past the image (%lld "
                                 "bytes)\n",
                                 path.c_str(), given.line, given.column, given.text.c_str(),
                                 static_cast<long long>(map.image_size)));
    // The + 1 makes a length of two inclusive ends: 0xE0000-0xEFFFF asks for 0x10000 bytes.
    for (const formats::MapRegion* region :
         map.overlapping(range.first, range.last - range.first + 1)) {
        // The whole region is tested, also what lies outside the range: one that is this
        // soundtrack's own only in part still refuses the range.
        if (covers(own, *region)) continue;
        return refuse(io::format("%s:%d:%d: error: free range %s holds %s\n", path.c_str(),
                                 given.line, given.column, given.text.c_str(),
                                 region->described().c_str()));
    }
    return {};
}

// Gives the ranges in the manifest's order and stops at the first one refused. With an empty
// ledger nothing counts as the soundtrack's own, so any region of the map inside a range refuses
// it.
io::Expected<std::vector<formats::FreeRange>> read_free(const Manifest& m, const std::string& path,
                                                        const formats::ImageMap& map,
                                                        const CheckedPlaces& ledger) {
    std::vector<formats::ImageSpan> own;
    // Only the places whose bytes are still the build's are taken; those written over since stay
    // out and so keep blocking a range.
    for (const LedgerPlace& place : ledger.own) own.push_back(place.span);
    // covers expects merged spans, so the ledger's places are joined before the first check.
    own = formats::merged(std::move(own));
    std::vector<formats::FreeRange> ranges;
    for (const FreeText& given : m.free) {
        auto range = free_range_of(given, path);
        if (!range) return range.refusal();
        if (auto checked = check_range(given, *range, path, map, own); !checked)
            return checked.refusal();
        ranges.push_back(*range);
    }
    return ranges;
}

// An item that must leave a place it shares and finds no other is named with its sharers,
// which keep the old bytes.
io::Refusal refuse_unplaced(const formats::PlacePlan& placement, const std::vector<Item>& items,
                            const std::vector<ItemState>& states) {
    // The text grows by one line for each item without room and ends with the largest stretch
    // left, so that the user sees in one go how much is missing.
    std::string text = "soundtrack: nothing was written: not everything fits\n";
    for (const formats::Unplaced& unplaced : placement.unplaced) {
        text += io::format("  %s (%lld bytes) does not fit", unplaced.name.c_str(),
                           static_cast<long long>(unplaced.size));
        // A plain search will do here, as it runs only when the build is refused. The item's place
        // is read without a test because sharers are the regions at that place: an item that has
        // sharers has a place. An unchanged item may stay with its sharers, so it gets no such
        // reason.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].name == unplaced.name && !states[i].sharers.empty() &&
                !states[i].unchanged)
                text += io::format(
                    ": it must leave %s, where %s",
                    formats::byte_range(items[i].now->offset, items[i].now->size).c_str(),
                    why_moved(items[i], states[i]).c_str());
        text += "\n";
    }
    text += io::format("  the largest free stretch left is %lld bytes\n",
                       static_cast<long long>(placement.largest_free_left));
    return refuse(text);
}

// Items by name: a whole game's items are each looked up once, not searched for each time.
class ItemIndex {
  public:
    // The keys are views into the items' own names: while the index lives, the vector must not
    // grow or be reordered and no name may change. Moving an item's bytes out is harmless. Of two
    // items with one name, the first is found.
    explicit ItemIndex(const std::vector<Item>& items) {
        for (std::size_t i = 0; i < items.size(); ++i) at_.try_emplace(items[i].name, i);
    }
    // An unknown name throws std::out_of_range, so the names looked up must be those of items;
    // plan_build drops the held regions from the placement for this reason.
    std::size_t at(const std::string& name) const { return at_.at(name); }
    // The container's type is a parameter so that a const vector gives a const item and
    // take_writes gets one it can change.
    template <class Items> auto& of(Items& items, const std::string& name) const {
        return items[at_.at(name)];
    }

  private:
    std::unordered_map<std::string_view, std::size_t> at_;
};

// An item's pointer entry, to its new place, and its records and words.
void add_entries(const formats::Placed& placed, const Item& item, std::vector<io::Patch>& to) {
    // These go to a list apart from the items' bytes, so that take_writes can join them without
    // touching the large patches.
    to.push_back(game_image::pointer_write(item.pointer_entry, placed.offset));
    to.insert(to.end(), item.words.begin(), item.words.end());
}

// Adds exactly one fate for each placement, in the same order, because plan_text pairs the two
// lists by position. Whether an item had a place before decides between moved and placed; whether
// its bytes changed decides between kept and rewritten.
std::vector<ItemFate> fates_of(const formats::PlacePlan& placement, const std::vector<Item>& items,
                               const std::vector<ItemState>& states) {
    std::vector<ItemFate> fates;
    ItemIndex index(items);
    for (const formats::Placed& placed : placement.placed) {
        std::size_t i = index.at(placed.name);
        if (!placed.moved)
            fates.push_back({states[i].unchanged ? Fate::kept : Fate::rewritten, {}});
        else
            fates.push_back(
                {items[i].now ? Fate::moved : Fate::placed, why_moved(items[i], states[i])});
    }
    return fates;
}

// The old place is read only for a moved item, and fates_of gives that fate only to items that
// have one.
std::string fate_text(const formats::Placed& placed, const Item& item, const ItemFate& fate) {
    std::string to = formats::byte_range(placed.offset, placed.size);
    auto size = static_cast<long long>(placed.size);
    switch (fate.fate) {
    case Fate::kept:
        return io::format("%s: kept at %s (%lld bytes)\n", placed.name.c_str(), to.c_str(), size);
    case Fate::rewritten:
        return io::format("%s: rewritten at %s (%lld bytes)\n", placed.name.c_str(), to.c_str(),
                          size);
    case Fate::moved:
        return io::format("%s: moved from %s to %s (%lld bytes): %s\n", placed.name.c_str(),
                          formats::byte_range(item.now->offset, item.now->size).c_str(), to.c_str(),
                          size, fate.why.c_str());
    // Leaves the switch for the return below it, so that the function ends in a return whatever
    // the value.
    case Fate::placed:
        break;
    }
    return io::format("%s: placed at %s (%lld bytes): %s\n", placed.name.c_str(), to.c_str(), size,
                      fate.why.c_str());
}

// A place no 24-bit pointer leads back to would lose the item from the image.
io::Expected<void> check_reach(const formats::PlacePlan& placement) {
    // The last byte counts, not the end after it: 0x10 bytes at 0x3FFFF0 end on 0x3FFFFF and pass,
    // while 0x11 bytes there are refused.
    for (const formats::Placed& placed : placement.placed)
        if (placed.offset < kFirstReached || placed.offset + placed.size - 1 > kLastReached)
            return refuse(io::format("soundtrack: %s would lie at %s, past 0x3FFFFF, where no "
                                     "24-bit pointer reaches; nothing was written\n",
                                     placed.name.c_str(),
                                     formats::byte_range(placed.offset, placed.size).c_str()));
    return {};
}

} // namespace

// Both refusals name the line and column of the manifest's text. Only the range itself is judged
// here; the image's size and the map come later, in check_range.
io::Expected<formats::FreeRange> free_range_of(const FreeText& given, const std::string& path) {
    auto range = formats::parse_free_range(given.text);
    if (!range)
        return refuse(io::format("%s:%d:%d: error: '%s' is no range: FIRST-LAST, as in "
                                 "\"0xE0000-0xEFFFF\"\n",
                                 path.c_str(), given.line, given.column, given.text.c_str()));
    if (range->first < kFirstReached || range->last > kLastReached)
        return refuse(io::format("%s:%d:%d: error: free range %s is not all within "
                                 "0x1-0x3FFFFF, the offsets a 24-bit pointer reaches\n",
                                 path.c_str(), given.line, given.column, given.text.c_str()));
    return *range;
}

io::Expected<void> check_free(const Manifest& m, const std::string& path,
                              const formats::ImageMap& map, const PlanContext& context) {
    CheckedPlaces ledger;
    // The ledger's places are compared with the image's bytes, so both are needed; with either one
    // absent the soundtrack owns no place.
    if (context.ledger != nullptr && context.image != nullptr)
        ledger = check_places(*context.ledger, *context.image);
    auto free = read_free(m, path, map, ledger);
    if (!free) return free.refusal();
    return {};
}

io::Expected<Plan> plan_build(const Manifest& m, const std::string& path,
                              const std::vector<Item>& items, const formats::ImageMap& map,
                              const PlanContext& context) {
    Plan plan;
    if (context.ledger != nullptr && context.image != nullptr)
        plan.ledger = check_places(*context.ledger, *context.image);
    // Needs plan.ledger filled, since a range may cover the soundtrack's own places.
    auto free = read_free(m, path, map, plan.ledger);
    if (!free) return free.refusal();
    auto request = place_request(items, map, context.image, plan.ledger, *free);
    if (!request) return request.refusal();
    plan.placement = formats::place_items(request->wanted, request->pool);
    // Moved only now, because place_request above still reads the ranges.
    plan.free = std::move(*free);
    // What stays put went to the placer as items under the held name. No item answers to that
    // name, so these must go before fates_of looks each placement up.
    std::erase_if(plan.placement.placed,
                  [](const formats::Placed& placed) { return placed.name == kHeld; });
    if (!plan.placement.unplaced.empty())
        return refuse_unplaced(plan.placement, items, request->states);
    plan.fates = fates_of(plan.placement, items, request->states);
    if (auto reached = check_reach(plan.placement); !reached) return reached.refusal();
    return plan;
}

// Empties each item's bytes as it goes; the sizes remain in the placement. The items' patches come
// first, in placement order, and the joined table writes after them.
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

std::string plan_text(const Plan& plan, const std::vector<Item>& items, bool only_changes) {
    std::string text;
    ItemIndex index(items);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plan.placement.placed.size(); ++i) {
        const formats::Placed& placed = plan.placement.placed[i];
        // fates has one entry for each placement at the same position, so placed must not be
        // filtered or sorted after plan_build.
        const ItemFate& fate = plan.fates[i];
        if (only_changes && fate.fate == Fate::kept)
            ++kept;
        else
            text += fate_text(placed, index.of(items, placed.name), fate);
    }
    if (only_changes)
        text += io::format("%zu item%s kept as %s\n", kept, kept == 1 ? "" : "s",
                           kept == 1 ? "it is" : "they are");
    for (const formats::FreeRange& range : plan.free) {
        std::int64_t left = 0;
        // end() is one past the span, hence last + 1: in 0xE0000-0xEFFFF a span that ends at
        // 0xF0000 still counts. The pool also holds the soundtrack's old places, and space left in
        // those outside the range is not added.
        for (const formats::ImageSpan& span : plan.placement.free_left)
            if (span.offset >= range.first && span.end() <= range.last + 1) left += span.size;
        text += io::format(
            "free 0x%llX-0x%llX: %lld bytes left\n", static_cast<unsigned long long>(range.first),
            static_cast<unsigned long long>(range.last), static_cast<long long>(left));
    }
    return text;
}

// Takes the checksum from the items' bytes, so they must still be there: call it before
// take_writes.
std::vector<LedgerPlace> written_places(const Plan& plan, const std::vector<Item>& items) {
    std::vector<LedgerPlace> places;
    ItemIndex index(items);
    for (const formats::Placed& placed : plan.placement.placed) {
        const Item& item = index.of(items, placed.name);
        places.push_back({placed.name,
                          {placed.offset, placed.size},
                          formats::crc32_of(item.bytes),
                          true,
                          item.asked});
    }
    return places;
}

} // namespace soundtrack
