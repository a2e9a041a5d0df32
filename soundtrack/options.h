// The command line:
//   soundtrack export ROM DIR [--force] [--loop-header]
//   soundtrack build MANIFEST -r ROM [-n] [-v] [--patch FILE]
#pragma once

#include "io/option_table.h"
#include "io/refusal.h"

#include <optional>
#include <span>
#include <string>

namespace soundtrack {

enum class Command { export_music, build };

struct Settings {
    Command command = Command::build;
    std::string rom_file;
    std::string folder;               // export: the folder to fill
    std::string manifest;             // build: the manifest to read
    std::optional<std::string> patch; // build: a patch instead of the image
    bool force = false;               // export into a folder that holds files
    bool loop_header = false;         // export: sample files in the loop-header form
    bool dry_run = false;             // build: the plan, nothing written
    bool verbose = false;             // build: the plan after the update
    bool quiet = false;               // build: no progress line on a terminal
};

io::Expected<Settings> read_command_line(std::span<const std::string> args);

// --help or --version anywhere, or no argument at all: the text to print instead of a run.
std::optional<std::string> info_text(std::span<const std::string> args);

const io::ProgramDoc& program_doc();

} // namespace soundtrack
