// What one run was asked to do, as its command line says it.
#pragma once

#include "score/diagnostic_settings.h"

#include "formats/placement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scorewright {

// The compiler's own settings, as the command line gives them.
using score::DiagnosticFormat;
using score::DiagnosticSettings;
using score::WarningMode;

// An offset option as typed, for the warning when a decimal one was likely meant as hexadecimal.
struct TypedOffset {
    std::string option; // as typed: "-o", "--spc-offset"
    std::string value;
    std::int64_t number;
};

struct Settings {
    std::optional<std::string> mml_file;
    std::optional<std::string> rom_file; // the ROM image; -f writes out/spc/ files instead
    std::int32_t instrument_table_offset = -1;
    std::int32_t drum_table_offset = -1; // negative: no drum set table
    std::int32_t spc_table_offset = -1;
    std::int32_t spc_index = -1;
    std::string spc_index_typed; // -i as typed: 300 is song 2C
    std::int32_t spc_offset = -1;
    bool individual_file = false;
    bool verbose = false;     // report what was written where, and why a run failed
    bool dry_run = false;     // every check of a real run, and its report, but no writes
    bool game_layout = false; // -L: the three table offsets are the game layout's
    bool same_offset = false; // -o same: the block goes where the song's block is now
    bool auto_offset = false; // -o auto: kept in its place while it fits, else into `free`
    std::vector<formats::FreeRange> free; // --free: where -o auto may move the block
    std::optional<std::string> bad_free;  // the first --free value that is no range
    bool force = false;       // write over regions of the map that are not the song's own
    std::int32_t wait = 60;   // seconds a run waits for another run's lock before refusing
    std::int32_t volume = -1; // an appended song's volume word; negative: not given
    bool quiet = false;       // no progress messages
    std::vector<TypedOffset> offsets_typed; // -o, -S, -I and -d, those given as numbers
    DiagnosticSettings diagnostics;
};

} // namespace scorewright
