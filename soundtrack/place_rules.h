// What each item of a build asks of the placer, from the manifest, the image and the ledger:
// an item the user gave another offset goes there; an item that shares its place with
// another stays only while its bytes are those already there, so that the sharers keep
// theirs; the places this soundtrack's builds left, their bytes unchanged, are free to use
// again, and those written over since are held like anything else the build leaves alone.
#pragma once

#include "soundtrack/items.h"
#include "soundtrack/ledger.h"

#include "formats/image_map.h"
#include "formats/placement.h"
#include "io/refusal.h"

#include <span>
#include <string>
#include <vector>

namespace soundtrack {

// Whether the spans, merged (formats::merged), hold every byte of span.
bool covers(std::span<const formats::ImageSpan> joined_spans, const formats::ImageSpan& span);
// The parts of span that none of the joined spans holds.
std::vector<formats::ImageSpan> outside(const formats::ImageSpan& span,
                                        std::span<const formats::ImageSpan> joined_spans);

// An item's state before it is placed.
struct ItemState {
    bool unchanged = false;           // its bytes are those at its place now
    std::vector<std::string> sharers; // the other regions of the map at its place
    std::optional<std::int64_t> at;   // an offset the user gave it in the manifest
};

struct PlaceRequest {
    std::vector<formats::PlaceItem> wanted; // the items, in their order, then what stays put
    std::vector<ItemState> states;          // of the items
    std::vector<formats::FreeRange> pool;   // the declared ranges and this soundtrack's own places
};

// The name a held region has in the placer's items: no item of the manifest has it.
inline constexpr const char* kHeld = "";

// Everything the placer is asked, or the refusal of an offset the user gave that cannot be
// taken: past the image, not declared free and not the item's own, or held by what stays.
io::Expected<PlaceRequest> place_request(const std::vector<Item>& items,
                                         const formats::ImageMap& map, io::ImageReader* image,
                                         const CheckedPlaces& ledger,
                                         std::span<const formats::FreeRange> free);

// Why the plan moves an item: "new", "its offset is 0xF8000 in the manifest", "sample 01
// keeps the old bytes", "it grew from 64 to 80 bytes".
std::string why_moved(const Item& item, const ItemState& state);

} // namespace soundtrack
