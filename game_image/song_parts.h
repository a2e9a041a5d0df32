// What a compiled song writes in an image, as one value: its instrument table record, its drum
// set record (with a drum set table only), its SPC data block and its SPC pointer entry, plus
// an appended song's count byte and volume word; the writes that put them there; and the checks
// that they fit the image and lie apart.
#pragma once

#include "game_image/table_guard.h"
#include "score/compiled_song.h"

#include "formats/game_layout.h"
#include "formats/image_span.h"
#include "io/output_file.h"
#include "io/refusal.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace game_image {

// Where a song goes: its block's file offset, the three tables its entries are in, and its
// index in them. Everything the song's parts are placed by.
struct SongAddress {
    std::int64_t spc_offset = 0;
    std::int64_t spc_table = 0;
    std::int64_t instrument_table = 0;
    std::int64_t drum_table = -1; // negative: no drum set table
    int index = 0;

    bool has_drum_table() const { return drum_table >= 0; }
    // Whether the tables are the game layout's, so that the image's map applies.
    bool game_layout() const {
        return formats::is_game_layout(spc_table, instrument_table, drum_table);
    }
};

enum class PartKind { instrument_record, drum_record, spc_data, spc_pointer, count_byte, volume };
struct Part : formats::ImageSpan {
    PartKind kind;
    std::string_view name; // in the fit and overlap messages: "SPC data"
    std::string_view what; // in the report: "SPC data block"
};

struct SongParts {
    SongAddress address;
    std::vector<Part> parts;       // in the order they are checked and reported
    std::vector<io::Patch> writes; // in the order they land: records cleared, slots, block, pointer
};

// The game table entry a part of song `index` is meant for; none for the SPC data block.
std::optional<TableEntry> own_entry(PartKind kind, int index);

// The song's own parts at this address.
SongParts song_parts(const score::Song& song, const SongAddress& address);

// An appended song: the count byte raised to count_after and the song's volume word, in the
// same update, after the song's own parts.
void add_append(SongParts& parts, int count_after, std::uint16_t volume);

// The same changes as disjoint, ascending regions holding the final bytes, so that each
// stretch of the image is written once and overlapping writes still end as they would in order.
std::vector<io::Patch> coalesce(std::vector<io::Patch> writes);

// Refused when the block is longer than its 16-bit positions can describe.
io::Expected<void> check_length(const score::Song& song);
// Refused for the first part that lies past the end of an image of this size.
io::Expected<void> check_inside(const std::vector<Part>& parts, std::int64_t image_size);
// Refused when no 24-bit pointer leads back to the block's offset.
io::Expected<void> check_reach(const SongAddress& address);
// Refused for the first pair of parts, in their order, that share a byte.
io::Expected<void> check_apart(const std::vector<Part>& parts);

} // namespace game_image
