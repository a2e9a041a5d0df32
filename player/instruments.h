// The samples a song plays and how its instrument slots lead to them: the song's instrument
// record (slot k holds the sample number of instrument id 32 + k) and the samples by number,
// each with its BRR blocks and the loop, pitch and ADSR words of the sample tables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace player {

struct PlayerSample {
    std::vector<std::uint8_t> file; // a BRR sample file: the length word, then the blocks
    std::uint16_t loop = 0, pitch = 0, adsr = 0;
    std::span<const std::uint8_t> blocks() const;
    // Why the console cannot play it (its blocks end before one with the end flag, or its
    // loop word is no block's start); nothing when it can.
    std::optional<std::string> unplayable() const;
};

struct Instruments {
    std::array<std::uint8_t, 32> record{}; // the song's instrument table record
    std::map<int, PlayerSample> samples;   // by sample number
    // Samples a note may not play, and why ("its pointer leads outside the image").
    std::map<int, std::string> refused;
    // The sample number of a slot (0..15): the record's low byte.
    int sample_of(int slot) const { return record[2 * slot]; }
    const PlayerSample* find(int number) const;
};

} // namespace player
