// The player's settings of a play or midi run: the assumptions (defaults, then the
// manifest's [play] table, then the command line) and the parts of the song asked for.
#pragma once

#include "soundtrack/options.h"
#include "soundtrack/play_source.h"

#include "io/refusal.h"
#include "player/render.h"

#include <string>

namespace soundtrack {

// The assumptions in force: the manifest's [play] table over the defaults, the options over
// both. A bad value of the table is refused at its place in the manifest.
io::Expected<player::Assumptions> assumptions_of(const Settings& s,
                                                 const std::vector<PlaySetting>& play,
                                                 const std::string& manifest);

// score: the score's path, for --from LINE:COL (empty for a song of an image).
io::Expected<player::RenderOptions>
render_options(const Settings& s, const player::Assumptions& assumptions, const std::string& score);

// "%b (0xF7) ×12 in channel 3", one a line after "soundtrack: not played: ".
std::string not_played_text(const std::vector<player::NotPlayed>& list,
                            const std::vector<std::string>& cut);

} // namespace soundtrack
