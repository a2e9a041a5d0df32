// soundtrack midi: the song's event stream as a Standard MIDI File.
#pragma once

#include "soundtrack/options.h"
#include "soundtrack/play_source.h"

#include "io/refusal.h"
#include "player/render.h"

#include <ostream>

namespace soundtrack {

io::Outcome write_midi(const Settings& s, const PlaySource& source,
                       const player::RenderOptions& options, std::ostream& out, std::ostream& err);

} // namespace soundtrack
