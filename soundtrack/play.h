// soundtrack play: a song rendered as the console's voices play it, to a WAV file; and
// soundtrack midi, the same notes as a Standard MIDI File.
#pragma once

#include "soundtrack/options.h"

#include "io/refusal.h"

#include <ostream>

namespace soundtrack {

io::Outcome play_music(const Settings& s, std::ostream& out, std::ostream& err);

} // namespace soundtrack
