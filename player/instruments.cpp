/*
 * Gives access to a sample's BRR blocks, tells whether they can be played, and looks samples up by
 * number. The playability test walks the blocks up to the first end flag and checks the loop word
 * against it.
 */
#include "player/instruments.h"

#include "formats/brr.h"

namespace player {

std::span<const std::uint8_t> PlayerSample::blocks() const {
    // A file too short for its prefix has no blocks, so unplayable() then reports zero of them.
    if (file.size() < formats::kBrrPrefixSize) return {};
    return std::span(file).subspan(formats::kBrrPrefixSize);
}

std::optional<std::string> PlayerSample::unplayable() const {
    auto data = blocks();
    std::size_t count = data.size() / formats::kBrrBlockSize;
    for (std::size_t b = 0; b < count; ++b)
        if (formats::parse_brr_header(data[b * formats::kBrrBlockSize]).end) {
            // The loop must land on a block no later than the end block b: with 9-byte blocks and
            // b = 2, 18 is accepted, while 20 and 27 are not.
            if (loop % formats::kBrrBlockSize != 0 || loop / formats::kBrrBlockSize > b)
                return "its loop word " + std::to_string(loop) + " is no block's start";
            return std::nullopt;
        }
    return "it is cut short: its " + std::to_string(count) +
           " blocks end before one with the end flag";
}

// The pointer refers into the map and lasts as long as its entry.
const PlayerSample* Instruments::find(int number) const {
    auto it = samples.find(number);
    return it == samples.end() ? nullptr : &it->second;
}

} // namespace player
