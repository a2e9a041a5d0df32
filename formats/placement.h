// Where songs and samples go in an image. An item keeps its place while it still fits there;
// the others go into the stretches the user declared free, plus the places the moved items
// leave. Stretches the map merely sees as unused are never taken: they may hold code or
// graphics the map does not know.
#pragma once

#include "formats/image_span.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// A stretch of the image declared free, both ends included.
struct FreeRange {
    std::int64_t first;
    std::int64_t last;
};

// "FIRST-LAST", each a decimal or 0x-prefixed hexadecimal file offset, FIRST <= LAST.
std::optional<FreeRange> parse_free_range(std::string_view text);

// `now` is the item's current place in the image, if it has one. An item with `at` goes
// there and nowhere else (the caller has checked that the place may take it); one that may
// not stay leaves its place even where it still fits (another item shares it).
struct PlaceItem {
    std::string name;
    std::int64_t size;
    std::optional<formats::ImageSpan> now;
    std::optional<std::int64_t> at = std::nullopt;
    bool may_stay = true;
};

// `moved` is false for an item kept at its place, true for one put into free space or at its
// `at` (a new item too).
struct Placed {
    std::string name;
    std::int64_t offset;
    std::int64_t size;
    bool moved;
};

struct Unplaced {
    std::string name;
    std::int64_t size;
};

// `placed` and `unplaced` follow the items' order; `free_left` is the free space no item took,
// by offset.
struct PlacePlan {
    std::vector<Placed> placed;
    std::vector<Unplaced> unplaced;
    std::vector<formats::ImageSpan> free_left;
    std::int64_t largest_free_left;
};

// Best fit, largest item first (then by name, then by order), into the smallest stretch that
// holds it (then the lowest): the same items and ranges always give the same plan.
PlacePlan place_items(std::span<const PlaceItem> items, std::span<const FreeRange> free);

// Whether the item stays where it is: it may, it has a place and still fits there.
bool stays(const PlaceItem& item);

// The spans sorted, those that overlap or touch joined into one.
std::vector<ImageSpan> merged(std::vector<ImageSpan> spans);

} // namespace formats
