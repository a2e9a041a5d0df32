// Where each item of a build goes, checked against the image's map, and the image's patches
// that put them there.
#pragma once

#include "soundtrack/items.h"
#include "soundtrack/manifest.h"

#include "formats/image_map.h"
#include "formats/placement.h"
#include "io/output_file.h"
#include "io/refusal.h"

#include <string>
#include <vector>

namespace soundtrack {

struct Plan {
    formats::PlacePlan placement;
    std::vector<formats::FreeRange> free;
};

// The free ranges read and checked (none may hold a table, a song or a sample), then every item
// placed; refused when one does not fit.
io::Expected<Plan> plan_build(const Manifest& m, const std::string& manifest_path,
                              const std::vector<Item>& items, const formats::ImageMap& map);

// The writes the build performs: each item's bytes at its place, moved out of `items` (their
// names and places stay), then the pointer entries, records and words, adjacent ones joined.
std::vector<io::Patch> take_writes(const Plan& plan, std::vector<Item>& items);

// The plan for a person: each item's old and new place and size, then each free range's
// space left.
std::string plan_text(const Plan& plan, const std::vector<Item>& items);

} // namespace soundtrack
