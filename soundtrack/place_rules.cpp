#include "soundtrack/place_rules.h"

#include "io/text_format.h"

#include <algorithm>
#include <unordered_set>

namespace soundtrack {

namespace {

using formats::ImageSpan;

io::Refusal refuse(std::string text) {
    return io::refusal(io::Cause::bad_input, std::move(text), io::Stream::err);
}

std::vector<ImageSpan> spans_of(const std::vector<LedgerPlace>& places) {
    std::vector<ImageSpan> spans;
    for (const LedgerPlace& place : places) spans.push_back(place.span);
    return spans;
}

// The offset the manifest gives an item, when the user changed it: not where the item is, and
// not the offset the manifest gave it when a build of this soundtrack last placed it (a build
// that moved an item leaves the manifest as it was).
std::optional<std::int64_t> asked_anew(const Item& item, const CheckedPlaces& ledger) {
    if (!item.asked || (item.now && item.now->offset == *item.asked)) return std::nullopt;
    for (const auto* places : {&ledger.own, &ledger.changed})
        for (const LedgerPlace& place : *places)
            if (place.holds_item && place.item == item.name && place.asked == item.asked)
                return std::nullopt;
    return item.asked;
}

// Whether the item's bytes are those at its place; not when they cannot be read.
bool same_bytes(const Item& item, io::ImageReader* image) {
    if (image == nullptr || !item.now || item.now->size != std::int64_t(item.bytes.size()))
        return false;
    if (item.now->end() > image->size()) return false;
    std::vector<std::uint8_t> there(item.bytes.size());
    return image->read(item.now->offset, there) && there == item.bytes;
}

ItemState state_of(const Item& item, const formats::ImageMap& map, io::ImageReader* image,
                   const CheckedPlaces& ledger) {
    ItemState state{same_bytes(item, image), {}, asked_anew(item, ledger)};
    if (item.now)
        for (const formats::MapRegion* region : map.overlapping(item.now->offset, item.now->size))
            if (region->name() != item.name) state.sharers.push_back(region->name());
    return state;
}

std::string sharers_text(const std::vector<std::string>& sharers) {
    std::string text;
    for (std::size_t i = 0; i < sharers.size(); ++i)
        text += (i == 0 ? "" : i + 1 == sharers.size() ? " and " : ", ") + sharers[i];
    return text;
}

// The map's tables, songs and samples that the build leaves alone, and the places written over
// since the last build, given to the placer as items that stay where they are: a place a moved
// item leaves is only free where none of them lies (two samples may share one place, and a
// broken image may put an item over a table).
void hold_the_rest(const std::vector<Item>& items, const formats::ImageMap& map,
                   const CheckedPlaces& ledger, std::vector<formats::PlaceItem>& wanted) {
    std::unordered_set<std::string_view> named;
    for (const Item& item : items) named.insert(item.name);
    for (const formats::MapRegion& region : map.regions)
        if (!named.contains(region.name()))
            wanted.push_back({kHeld, region.size, ImageSpan(region)});
    for (const LedgerPlace& place : ledger.changed)
        wanted.push_back({kHeld, place.span.size, place.span});
}

struct Held {
    std::string what;
    ImageSpan span;
};

// What an item given an offset must not overlap: everything that stays, and the other items
// given offsets.
std::vector<Held> held_places(const std::vector<formats::PlaceItem>& wanted,
                              const formats::ImageMap& map) {
    std::vector<Held> held;
    for (const formats::PlaceItem& item : wanted) {
        std::string what = item.name;
        if (item.name == kHeld) {
            auto regions = map.overlapping(item.now->offset, item.now->size);
            what = regions.empty() ? "bytes written over since the last build"
                                   : regions.front()->described();
        }
        if (formats::stays(item)) held.push_back({what, *item.now});
        if (item.at) held.push_back({what, {*item.at, item.size}});
    }
    return held;
}

io::Expected<void> check_asked(const formats::PlaceItem& item, std::size_t index,
                               const std::vector<formats::PlaceItem>& wanted,
                               std::span<const ImageSpan> allowed, const formats::ImageMap& map) {
    ImageSpan place{*item.at, item.size};
    std::string where =
        io::format("soundtrack: nothing was written: %s cannot go to %s, its "
                   "offset in the manifest: ",
                   item.name.c_str(), formats::byte_range(place.offset, place.size).c_str());
    if (place.end() > map.image_size)
        return refuse(where + io::format("the image ends at 0x%llX\n",
                                         static_cast<unsigned long long>(map.image_size)));
    std::vector<ImageSpan> mine = {allowed.begin(), allowed.end()};
    if (item.now) mine.push_back(*item.now);
    mine = formats::merged(std::move(mine));
    if (!covers(mine, place)) {
        ImageSpan first = outside(place, mine).front();
        return refuse(where + io::format("%s is neither declared free nor its own place\n",
                                         formats::byte_range(first.offset, first.size).c_str()));
    }
    std::vector<formats::PlaceItem> others = wanted;
    others.erase(others.begin() + std::ptrdiff_t(index));
    for (const Held& held : held_places(others, map))
        if (held.span.overlaps(place))
            return refuse(where + "that place holds " + held.what + "\n");
    return {};
}

} // namespace

bool covers(std::span<const ImageSpan> joined_spans, const ImageSpan& span) {
    return span.size <= 0 || outside(span, joined_spans).empty();
}

std::vector<ImageSpan> outside(const ImageSpan& span, std::span<const ImageSpan> joined_spans) {
    std::vector<ImageSpan> out;
    std::int64_t at = span.offset;
    for (const ImageSpan& s : joined_spans) {
        if (s.end() <= at || s.offset >= span.end()) continue;
        if (s.offset > at) out.push_back({at, s.offset - at});
        at = std::max(at, s.end());
    }
    if (at < span.end()) out.push_back({at, span.end() - at});
    return out;
}

io::Expected<PlaceRequest> place_request(const std::vector<Item>& items,
                                         const formats::ImageMap& map, io::ImageReader* image,
                                         const CheckedPlaces& ledger,
                                         std::span<const formats::FreeRange> free) {
    PlaceRequest r;
    for (const Item& item : items) {
        ItemState& state = r.states.emplace_back(state_of(item, map, image, ledger));
        r.wanted.push_back({item.name, std::int64_t(item.bytes.size()), item.now, state.at,
                            state.sharers.empty() || state.unchanged});
    }
    hold_the_rest(items, map, ledger, r.wanted);
    std::vector<ImageSpan> allowed = spans_of(ledger.own);
    for (const formats::FreeRange& range : free) {
        r.pool.push_back(range);
        allowed.push_back({range.first, range.last - range.first + 1});
    }
    for (const LedgerPlace& place : ledger.own)
        r.pool.push_back({place.span.offset, place.span.end() - 1});
    allowed = formats::merged(std::move(allowed));
    for (std::size_t i = 0; i < items.size(); ++i)
        if (r.wanted[i].at)
            if (auto checked = check_asked(r.wanted[i], i, r.wanted, allowed, map); !checked)
                return checked.refusal();
    return r;
}

// Says why a moved item moved, for the plan.
std::string why_moved(const Item& item, const ItemState& state) {
    if (!item.now) return "new";
    if (state.at)
        return io::format("its offset is 0x%llX in the manifest",
                          static_cast<unsigned long long>(*state.at));
    if (!state.sharers.empty() && !state.unchanged)
        return sharers_text(state.sharers) + " keep" + (state.sharers.size() == 1 ? "s" : "") +
               " the old bytes";
    return io::format("it grew from %lld to %lld bytes", static_cast<long long>(item.now->size),
                      static_cast<long long>(item.bytes.size()));
}

} // namespace soundtrack
