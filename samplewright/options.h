// The command line:
//   samplewright -r ROM -s N -o OFFSET|same|auto [--free RANGE]... SAMPLE.brr [--loop BYTES]
//   [--pitch WORD]
//                [--adsr WORD] [-v | -n] [--force]
// Options and the one sample file may come in any order; a later value replaces an earlier.
#pragma once

#include "sample_rules/fault.h"
#include "sample_rules/sample_file.h"

#include "formats/placement.h"
#include "io/command_line.h"
#include "io/option_table.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace samplewright {

// The sample rules this program applies, by their own names.
using sample_rules::Fault;
using sample_rules::GivenWords;
using sample_rules::Refusal;
using sample_rules::Word;
using sample_rules::WordEntry;
using sample_rules::WordKind;

struct Settings {
    std::string rom_file;
    int number = 0;                                   // 1 to 62
    std::string number_typed;                         // -s as typed: 4294967295 is no sample -1
    std::optional<std::uint32_t> offset;              // none: -o same or -o auto
    std::pair<std::string, std::string> offset_typed; // -o and its value, as typed
    bool auto_offset = false;                         // -o auto: placed as a soundtrack build would
    std::vector<formats::FreeRange> free;             // --free: where -o auto may move the sample
    std::string sample_file;
    GivenWords words;         // from --loop, --pitch and --adsr
    bool loop_header = false; // the file's first word is its loop point, not its length
    bool verbose = false;
    bool dry_run = false; // checks everything, reports as -v, writes nothing
    bool force = false;
    int wait = 60; // seconds a run waits for another run's lock before refusing
};

// The settings of a command line that holds neither a request nor a fault (io/program_main.h
// answers those), checked against each other.
std::variant<Settings, Refusal> settings_of(const io::CommandLine& line);

// The options, as --help, the manual page and the bash completion show them.
const io::ProgramDoc& program_doc();

} // namespace samplewright
