// Where each item of a build goes, checked against the image's map, and the image's patches
// that put them there.
#pragma once

#include "soundtrack/items.h"
#include "soundtrack/ledger.h"
#include "soundtrack/manifest.h"

#include "formats/image_map.h"
#include "formats/placement.h"
#include "io/output_file.h"
#include "io/refusal.h"

#include <string>
#include <vector>

namespace soundtrack {

// What happens to an item: kept with its bytes as they are, written anew at its place, moved
// from its place to another, or placed where it had none.
enum class Fate { kept, rewritten, moved, placed };

struct ItemFate {
    Fate fate = Fate::kept;
    std::string why; // of a move: "it grew", "sample 01 shares its place", ...
};

struct Plan {
    formats::PlacePlan placement;
    std::vector<formats::FreeRange> free;
    std::vector<ItemFate> fates; // in the order of placement.placed
    CheckedPlaces ledger;        // the last build's places, own and written over
};

// What the planner knows beside the manifest and the map: the image's bytes (to tell an item
// whose bytes are unchanged) and the ledger of this soundtrack's builds.
struct PlanContext {
    io::ImageReader* image = nullptr;
    const Ledger* ledger = nullptr;
};

// A free range of the manifest read, and checked to lie where a pointer reaches.
io::Expected<formats::FreeRange> free_range_of(const FreeText& given, const std::string& path);

// The free ranges checked against the map and the ledger, as plan_build checks them, before
// the items are made.
io::Expected<void> check_free(const Manifest& m, const std::string& manifest_path,
                              const formats::ImageMap& map, const PlanContext& context = {});

// The free ranges read and checked (none may hold a table, a song or a sample, but for places
// of this soundtrack's own), the items' offsets checked, then every item placed; refused when
// one does not fit, or lands where no pointer reaches.
io::Expected<Plan> plan_build(const Manifest& m, const std::string& manifest_path,
                              const std::vector<Item>& items, const formats::ImageMap& map,
                              const PlanContext& context = {});

// The writes the build performs: each item's bytes at its place, moved out of `items` (their
// names and places stay), then the pointer entries, records and words, adjacent ones joined.
std::vector<io::Patch> take_writes(const Plan& plan, std::vector<Item>& items);

// The plan for a person: each item kept, rewritten, moved (and why) or placed, with its old
// and new place and size, then each free range's space left. With only_changes, the kept
// items are counted rather than listed.
std::string plan_text(const Plan& plan, const std::vector<Item>& items, bool only_changes = false);

// The places the plan writes, for the ledger: each item's new place and the CRC32 of its bytes.
std::vector<LedgerPlace> written_places(const Plan& plan, const std::vector<Item>& items);

} // namespace soundtrack
