// What a build writes: each song and sample of the manifest made into its bytes, the table
// entry that will point at it, and the records and words that go with it.
#pragma once

#include "soundtrack/manifest.h"

#include "formats/image_map.h"
#include "io/output_file.h"
#include "io/refusal.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace soundtrack {

struct Item {
    std::string name;                      // "song 00", "sample 01": as the map names them
    std::vector<std::uint8_t> bytes;       // the block, or the sample file
    std::optional<formats::ImageSpan> now; // where the image holds it now
    std::int64_t pointer_entry = 0;        // the table entry that leads to it
    std::vector<io::Patch> words;          // its records and words, at fixed places
};

// Compiles every song and reads every sample of the manifest, checked against the map; the
// first failure refuses the build. A sample given as a sound file is encoded here, and
// Encoding remarks (a truncated input, a conversion) go to `remarks`, where there is one;
// with `progress`, each encoding is also announced before it starts.
io::Expected<std::vector<Item>> make_items(const Manifest& m, const formats::ImageMap& map,
                                           std::ostream* remarks = nullptr, bool progress = false);

} // namespace soundtrack
