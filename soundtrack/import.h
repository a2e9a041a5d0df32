// `soundtrack import SONG.mid -o SONG.mml`: a MIDI file as a score, and the report of what
// the import changed.
#pragma once

#include "soundtrack/options.h"

#include "io/refusal.h"
#include "midi_import/import.h"

#include <ostream>

namespace soundtrack {

// The MIDI file at path imported, or why not (it cannot be read, or is refused).
io::Expected<midi_import::Imported> import_file(const std::string& path,
                                                const midi_import::ImportOptions& options);

io::Outcome import_midi(const Settings& settings, std::ostream& out, std::ostream& err);

} // namespace soundtrack
