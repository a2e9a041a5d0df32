// The music of an image of the game layout, read through its map: each counted song's block,
// records and volume word, each sample's file bytes and words. Export writes these out; the
// tests compare builds with them.
#pragma once

#include "formats/image_map.h"
#include "io/image_reader.h"
#include "io/refusal.h"

#include <array>
#include <cstdint>
#include <vector>

namespace game_image {

struct ImageSong {
    int index = 0;
    std::int64_t offset = 0;
    std::vector<std::uint8_t> block; // as long as its length word says
    std::vector<std::uint8_t> instrument, drum;
    std::uint16_t volume = 0;
};

struct ImageSample {
    int number = 0;
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes; // the length word, then the blocks: a BRR sample file
    std::uint16_t loop = 0, pitch = 0, adsr = 0;
};

struct ImageMusic {
    std::vector<ImageSong> songs;
    std::vector<ImageSample> samples;
};

// The map of the image, or why there is none; `path` names it in the messages.
io::Expected<formats::ImageMap> game_map(io::ImageReader& reader, const std::string& path);

io::Expected<ImageMusic> read_music(io::ImageReader& reader, const formats::ImageMap& map,
                                    const std::string& path);

} // namespace game_image
