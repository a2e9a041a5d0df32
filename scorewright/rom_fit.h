// Where a compiled song goes in a ROM image, and the checks that it fits there.
#pragma once

#include "scorewright/compiled.h"
#include "scorewright/settings.h"

#include "formats/image_span.h"
#include "io/output_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scorewright {

using io::Patch;

// The parts a ROM compile writes, as the checks and the report name them.
enum class PartKind { instrument_record, drum_record, spc_data, spc_pointer, count_byte, volume };
struct RomPart : formats::ImageSpan {
    PartKind kind;
    std::string_view name; // in the fit and overlap messages: "SPC data"
    std::string_view what; // in the report: "SPC data block"
};
inline constexpr std::string_view kPointerEntry = "SPC pointer table entry";

// The song's own parts in the order they are checked: the instrument table record, the drum
// set record (with a drum set table only), the SPC data, the SPC pointer.
std::vector<RomPart> rom_parts(const Song& song, const Settings& s);

// Whether the table offsets are those of the game layout, so that the image's map applies.
bool uses_game_layout(const Settings& s);

// What a compiled song changes in a ROM image, in the order the changes land: the records
// cleared, the directives' slots, the block, the pointer entry.
std::vector<Patch> rom_writes(const Song& song, const Settings& s);

// The same changes as disjoint, ascending regions holding the final bytes, so that each
// stretch of the image is written once and overlapping writes still end as they would in order.
std::vector<Patch> coalesce(std::vector<Patch> writes);

// The message for the first region of a ROM compile that does not fit an image of this size
// or that a 16-bit block cannot describe; nothing when the song fits.
std::optional<std::string> misfit(const Song& song, const Settings& s,
                                  std::optional<std::int64_t> image_size);

// The message for the first pair of the song's own parts (rom_parts, in their order) that
// share a byte; nothing when they lie apart.
std::optional<std::string> own_overlap(const Song& song, const Settings& s);
// The same for any list of parts (the song's and an append's count byte and volume word).
std::optional<std::string> parts_overlap(const std::vector<RomPart>& parts);

// The message when the song's SPC offset is one that no 24-bit pointer leads back to; nothing
// when one does.
std::optional<std::string> unreachable(const Settings& s);

} // namespace scorewright
