// What soundtrack play and midi play: a song's block, its instrument record and the samples
// it may use, from a manifest (its score compiled in memory), from an image, or from a score
// with the samples of a manifest or an image; and the manifest's [play] table.
#pragma once

#include "soundtrack/manifest.h"
#include "soundtrack/options.h"

#include "io/refusal.h"
#include "player/instruments.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace soundtrack {

struct PlaySource {
    std::vector<std::uint8_t> block;
    player::Instruments instruments;
    std::vector<PlaySetting> play;    // the manifest's [play] table, when a manifest was read
    std::string manifest;             // its path, for the messages about [play]
    std::vector<int> samples_outside; // samples whose pointer leads outside the image
    std::string score;                // the score compiled, if one was (for --from LINE:COL)
};

// Refused: a song index with no song, a score that does not compile (its diagnostics on
// standard error, as scorewright gives them), an unreadable file.
io::Expected<PlaySource> play_source(const Settings& s, std::ostream& err);

// The manifest's [play] table alone (play --assumptions MANIFEST).
io::Expected<std::vector<PlaySetting>> manifest_play(const std::string& path);

} // namespace soundtrack
