// What a compile into an image of the game layout does to the image's map: where -o same and
// -o auto put the block, which song it replaces or appends, what it writes besides the song's
// own parts (the count byte and the volume word of an appended song), and whether any of it
// lands on a region that belongs to something else.
#pragma once

#include "game_image/song_parts.h"

#include "formats/image_map.h"
#include "formats/placement.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scorewright {

// Where the block goes, as -o same or -o auto found it.
struct Where {
    std::int64_t offset = 0;
    bool in_place = false; // the song's old block is replaced
};

// What the command line asks of the map besides the song's address.
struct MapAsk {
    std::string_view index_typed; // -i as typed: 300 is song 2C
    int volume = -1;              // an appended song's volume word; negative: not given
    bool force = false;           // write over regions that are not the song's own
    bool in_place = false;        // the block replaces the song's block
};

struct MapPlan {
    int count_before = 0;
    int count_after = 0;
    std::vector<std::string> overwritten; // what --force lets the parts write over
    std::optional<formats::Stretch> room; // the unused stretch the block sits in
};

// -o same: the offset of the song's block as the image has it now, or why there is none.
io::Expected<Where> resolve_same_offset(const formats::ImageMap& map,
                                        const game_image::SongAddress& address,
                                        std::string_view index_typed);

// -o auto: the song's block stays where it is while the new one fits there (as -o same),
// else goes into the best fit of the declared free space and its old place; refused when
// nothing holds it.
io::Expected<Where> resolve_auto_offset(const formats::ImageMap& map, int length,
                                        const game_image::SongAddress& address,
                                        std::span<const formats::FreeRange> free);

// The checks of a compile against the map, in order: the song index against the count and
// the tables' room, the volume of an appended song (whose count byte and volume word join
// the parts), the room of the old block in place, then every part against every region that
// is not its own. A refusal for want of --force leaves its hint on err.
io::Expected<MapPlan> check_in_map(const formats::ImageMap& map, game_image::SongParts& parts,
                                   const MapAsk& ask, std::ostream& err);

// Without the game layout, in an image that holds the game's tables: every part against those
// tables, beyond the song's own entries in them (a mistyped table offset lands in another
// table). A refusal leaves on err the offset that went wrong and the game's own. Nothing is
// checked in an image too small for the tables.
io::Expected<MapPlan> check_in_tables(const formats::ImageMap& map,
                                      const game_image::SongParts& parts, bool force,
                                      std::ostream& err);

} // namespace scorewright
