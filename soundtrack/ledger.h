// The ledger: beside the manifest, the last builds of this soundtrack into the image (the
// newest last), each with the CRC32 of the whole image before and after it, and the places the
// soundtrack's builds wrote, with the CRC32 of the bytes they left there. A place whose bytes
// still have their CRC32 is the soundtrack's own: a later build may keep an item there or use
// it again. One whose bytes changed since (another tool wrote there) is never used again.
// Each build also leaves a BPS patch from the image it wrote back to the image before it,
// named in its entry, whose metadata is the ledger as it was before the build: `soundtrack
// undo` applies it and puts that ledger back. So only the newest build's places are listed.
#pragma once

#include "formats/image_span.h"
#include "io/image_reader.h"
#include "io/refusal.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace soundtrack {

// How many builds the ledger keeps, with their reverse patches.
inline constexpr std::size_t kKeptBuilds = 10;

struct LedgerPlace {
    // The item written there; for a place an item has since left, the item it held.
    std::string item;
    formats::ImageSpan span;
    std::uint32_t crc = 0;  // of the bytes the build left there
    bool holds_item = true; // false: what an item left, kept as this soundtrack's own space
    // The manifest's offset for the item in that build; none: "auto" or none given.
    std::optional<std::int64_t> asked;
};

struct LedgerBuild {
    int number = 0;
    std::uint32_t before = 0, after = 0; // CRC32 of the whole image before and after the build
    std::string undo;                    // the reverse patch, a file name beside the ledger
    std::vector<LedgerPlace> places;     // the newest build's: every place the soundtrack owns
};

struct Ledger {
    std::vector<LedgerBuild> builds; // oldest first
};

// soundtrack.toml -> soundtrack.ledger, in the manifest's folder.
std::string ledger_path(const std::string& manifest);
// The reverse patch of a build, as the ledger names it: "soundtrack.undo-0007.bps" for
// the manifest soundtrack.toml.
std::string undo_name(const std::string& manifest, int build);
// A file the ledger names, as the working folder reaches it.
std::string beside_ledger(const std::string& ledger, const std::string& name);

// The ledger at path; an empty one when there is none. A ledger that cannot be read or
// parsed is refused as "PATH:LINE:COL: error: TEXT", as a manifest is.
io::Expected<Ledger> read_ledger(const std::string& path);
io::Expected<Ledger> parse_ledger(std::string_view text, const std::string& path);
std::string ledger_text(const Ledger& ledger);

// The places of the newest build, split by whether the image still holds their bytes.
struct CheckedPlaces {
    std::vector<LedgerPlace> own;     // bytes as the build left them
    std::vector<LedgerPlace> changed; // written over since
};
// A place that cannot be read counts as written over.
CheckedPlaces check_places(const Ledger& ledger, io::ImageReader& image);

// The CRC32 of the image's bytes at span; none when the span reaches past the image or
// cannot be read.
std::optional<std::uint32_t> crc_at(io::ImageReader& image, const formats::ImageSpan& span);

} // namespace soundtrack
