// What a compile into an image of the game layout does to the image's map: which song it
// replaces or appends, what it writes besides the song's own parts (the count byte and the
// volume word of an appended song), and whether any of it lands on a region that belongs to
// something else.
#pragma once

#include "scorewright/rom_fit.h"
#include "scorewright/settings.h"

#include "formats/image_map.h"

#include <optional>
#include <string>
#include <vector>

namespace scorewright {

struct MapPlan {
    int count_before = 0;
    int count_after = 0;
    std::vector<RomPart> added;           // an appended song's count byte and volume word
    std::vector<Patch> added_writes;      // their bytes
    std::vector<std::string> overwritten; // what --force lets the parts write over
    std::optional<formats::Stretch> room; // the unused stretch the block sits in
};

struct MapVerdict {
    std::optional<std::string> refusal; // the message; nothing is written then
    std::optional<std::string> hint;    // for standard error, with the refusal
    MapPlan plan;
};

// -o same: the offset of the song's block as the image has it now; the refusal when the
// song has none there.
std::optional<std::string> resolve_same_offset(const formats::ImageMap& map, Settings& s);

// -o auto: the song's block stays where it is while the new one fits there (as -o same),
// else goes into the best fit of the declared free space and its old place; the refusal
// when nothing holds it.
std::optional<std::string> resolve_auto_offset(const formats::ImageMap& map, int length,
                                               Settings& s);

// The checks of a compile against the map, in order: the song index against the count and
// the tables' room, the volume of an appended song, the room of the old block under -o same,
// then every part against every region that is not its own.
MapVerdict check_in_map(const formats::ImageMap& map, const Song& song, const Settings& s);

} // namespace scorewright
