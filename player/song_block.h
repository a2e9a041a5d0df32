// A song's SPC data block as the player takes it: the bytes its length word covers and the
// channels its header starts.
#pragma once

#include "formats/spc_layout.h"
#include "io/refusal.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace player {

struct SongBlock {
    std::span<const std::uint8_t> data; // as long as the length word says
    std::array<std::size_t, formats::kChannelCount> starts{};
    std::vector<int> channels; // those the header starts inside the block, in order
};

// Refused: a block shorter than its header, or than its length word says.
io::Expected<SongBlock> read_song_block(std::span<const std::uint8_t> block);

} // namespace player
