// --from LINE:COL: the units at which the song first reaches a place of its score.
#pragma once

#include "io/refusal.h"
#include "player/sequence.h"

#include <cstdint>
#include <string>

namespace soundtrack {

// LINE:COL as typed, or nothing when the text is no such pair (it is then a tick).
std::optional<std::pair<int, int>> line_and_column(const std::string& text);

// The units at which a channel first plays the command that begins at line:col of the score.
// Refused: no score, a place that is no command's start, or one that is never played.
io::Expected<std::int64_t> units_at(const std::string& score, int line, int col,
                                    const player::SequenceOptions& options);

} // namespace soundtrack
