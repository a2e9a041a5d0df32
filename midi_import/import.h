// A MIDI file turned into a score that compiles without a warning, and the report of what the
// turning changed.
#pragma once

#include "midi_import/import_options.h"
#include "midi_import/report.h"

#include "io/refusal.h"

#include <cstdint>
#include <span>
#include <string>

namespace midi_import {

struct Imported {
    std::string score;
    ImportReport report;
};

// name is the file's name, for the score's first comment and for messages.
io::Expected<Imported> import_song(std::span<const std::uint8_t> bytes, const std::string& name,
                                   const ImportOptions& options);

} // namespace midi_import
