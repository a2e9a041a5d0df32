// The command line:
//   soundtrack export ROM DIR [--force] [--loop-header]
//   soundtrack build MANIFEST -r ROM [-n] [-v] [--patch FILE]
//   soundtrack undo MANIFEST -r ROM
//   soundtrack play|midi MANIFEST SONG | -r ROM SONG | SCORE --samples MANIFEST|ROM [-o FILE] ...
//   soundtrack import SONG.mid -o SONG.mml [--grid G] [--map M] [--drop D] [--instrument I]...
#pragma once

#include "io/command_line.h"
#include "io/option_table.h"
#include "io/refusal.h"
#include "midi_import/import_options.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace soundtrack {

enum class Command { export_music, build, undo, play, midi, import_midi };

struct Settings {
    Command command = Command::build;
    std::string rom_file;
    std::string folder;               // export: the folder to fill
    std::string manifest;             // build, undo: the manifest to read
    std::optional<std::string> patch; // build: a patch instead of the image
    bool force = false;               // export into a folder that holds files
    bool loop_header = false;         // export: sample files in the loop-header form
    bool dry_run = false;             // build: the plan's changes, nothing written
    bool verbose = false;             // build: the whole plan
    bool quiet = false;               // build, play: no progress line on a terminal

    // play and midi.
    std::string song;                   // SONG as typed: the manifest's or the image's index
    std::string score;                  // a score played with --samples
    std::optional<std::string> samples; // --samples MANIFEST|ROM
    std::string output;                 // -o FILE; "-" is standard output; import: the score
    bool assumptions = false;           // print the assumptions in force and stop
    bool strict = false;                // refuse a song that holds an opcode not played
    std::optional<std::string> only, mute, from, seconds, fade, stems;
    std::optional<int> loops;
    // Assumptions set on the command line: the [play] key and the value, in order.
    std::vector<std::pair<std::string, std::string>> assume;

    // import.
    std::string midi_file;                // the MIDI file to read
    std::optional<std::string> map, drop; // --map and --drop as typed
    std::vector<std::string> instruments; // each --instrument as typed, in order
    midi_import::ImportOptions import;    // how: the above read, the assumptions among it
};

// The options and the settings they give.
std::span<const io::OptionRow<Settings>> option_rows();

// The command and its operands into the settings, and the options checked against the
// command, once the command line holds neither a request nor a fault (io/program_main.h).
io::Expected<void> check_command_line(const io::CommandLine& line, Settings& s);

const io::ProgramDoc& program_doc();

} // namespace soundtrack
