// A map of the music in an image of the game layout: every table with its room, every
// counted song's block and every sample, each with its place, and what is wrong among them
// (an image too small for its tables, an item past the end, items that overlap, a count
// beyond the tables' room). Whatever writes into an image asks this map what it would
// overwrite; the extractor prints it.
#pragma once

#include "formats/game_layout.h"
#include "formats/image_span.h"
#include "io/image_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace formats {

enum class RegionKind { table, song, sample };

// The span of one table or item, and what the map knows of it.
struct MapRegion : ImageSpan {
    RegionKind kind;
    int number;                // table: its GameTable; song: the SPC index; sample: 1 to 62
    std::uint32_t pointer;     // songs and samples: the table entry that leads here
    std::uint16_t length_word; // songs and samples: the first word found there

    // "SPC pointer table", "song 01", "sample 3E": numbered as the extractor names its files.
    std::string name() const;
    // name() followed by the inclusive byte range: "song 01 at 0x90000-0x9010A".
    std::string described() const;
};

enum class ProblemKind {
    image_too_small,   // the image ends before the tables do
    count_beyond_room, // more songs than the song tables have room for
    past_end,          // a song or sample reaches past the end of the image
    overlap,           // two regions share bytes
};

struct MapProblem {
    ProblemKind kind;
    std::string text; // one line for a person, without a line break
};

// A stretch of bytes between regions that no region of the map claims.
struct Stretch : ImageSpan {
    bool to_image_end; // after the last region: the rest of the image, whatever it holds
};

struct ImageMap {
    std::int64_t image_size = 0;
    std::optional<int> song_count;  // none when the image cannot hold the count byte
    std::vector<MapRegion> regions; // the tables, then songs by index, then samples by number
    std::vector<MapProblem> problems;

    // Bytes the tables need at this image's count (see game_tables_needed).
    std::int64_t tables_needed() const { return game_tables_needed(song_count); }
    // Whether the image holds the game's tables: its count byte is there and the image reaches
    // past the tables at that count. Such an image is taken for one of the game's, whatever
    // offsets a command line names; a smaller one is no image of the game layout.
    bool holds_game_tables() const { return song_count && image_size >= tables_needed(); }
    // Where the image's music begins: the first byte of any region of the map; none when the
    // image does not hold the game's tables. Below it a game keeps its code.
    std::optional<std::int64_t> music_begins() const;
    const MapRegion* song(int index) const;
    const MapRegion* sample(int number) const;
    // Every region that shares a byte with [offset, offset + size), in map order.
    std::vector<const MapRegion*> overlapping(std::int64_t offset, std::int64_t size) const;
    // The unused stretches between regions, in file order, and the rest of the image after
    // the last region.
    std::vector<Stretch> unused() const;
    // The unused stretch that holds [offset, offset + size), ignoring the regions in `ignore`
    // (say, the song's own old block); none when a region or the image's end is in the way.
    std::optional<Stretch> room_around(std::int64_t offset, std::int64_t size,
                                       std::span<const MapRegion* const> ignore = {}) const;
};

// Builds the map of the image the reader reads, with a handful of reads whatever the number
// of songs: the tables in one, the items' length words gathered. Bytes past the end read as
// zeros, so a cut image still maps; none when a read fails (reader.error() says why).
std::optional<ImageMap> map_image(io::ImageReader& reader);
// The same over an image held in memory.
ImageMap map_image(std::span<const std::uint8_t> image);

// How many regions a message names one by one before it sums up the rest (more_regions).
inline constexpr std::size_t kRegionsNamed = 3;

// The regions past those a message names: "and 58 more samples at 0xA0000-0xA0008", by their
// count, their kind ("songs", "samples", or "regions" for a mix) and the bytes they span
// together; empty when there are none.
std::string more_regions(std::span<const MapRegion* const> rest);

// "0x90000-0x9010A": the inclusive byte range of size bytes at offset (the offset alone for
// an empty range).
std::string byte_range(std::int64_t offset, std::int64_t size);

} // namespace formats
