// A program's options as one table, from which its --help text, its manual page and its bash
// completion are all made: an option added to the table appears in all three.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace io {

// What a shell offers after an option, or for a word that is no option.
enum class Complete {
    none,    // a number or a word: nothing to offer
    file,    // any file
    rom,     // a ROM image
    score,   // an MML score
    brr,     // a BRR sample file (romsifter's dumps have no suffix: any file)
    wav,     // a WAV file
    choices, // one of OptionDoc::choices
    audio,   // a sound file: a suffix of those the audio library reads (bash_completion's list)
    output,  // a file to write: any name
};

// What an option's value is, as the command line reads it.
enum class ValueKind {
    flag,   // no value
    path,   // any word
    number, // io::option_number, within min..max; or one of the choices as a word ("same")
    choice, // one of the choices
};

struct OptionDoc {
    std::string_view short_name = {}; // "-m", or empty
    std::string_view long_name = {};  // "--mml-file", or empty; both empty: a path operand
    std::string_view value = {};      // "PATH", "N"; empty for a flag; an operand's name
    Complete complete = Complete::none;
    std::string_view help = {};    // "\n" continues the text on the next line
    std::string_view choices = {}; // blank-separated, for Complete::choices
    bool joined = false;           // shown as --long=VALUE (--long VALUE is read too)
    // How the command line reads it (io/command_line.h).
    ValueKind kind = ValueKind::flag;
    std::string_view aliases = {}; // older spellings, blank-separated: "--mml_file"
    std::optional<std::int32_t> min = {}, max = {}; // a number's range
    const char* missing = nullptr; // the program's own text for a missing value (%s: as typed)
    bool attached = false;         // the value may follow the short name: -Werror
    bool repeatable = false;       // every value counts (--free A --free B): no repeat to refuse
    // The values a number takes where the program checks them itself, after "a number":
    // "from 1 to 62"; with min and max it is said from those.
    std::string_view range = {};
    // A number option that also takes a range LO-HI of such numbers (io::option_number_range),
    // each within min..max; GivenOption::number is then empty and the value holds the text.
    bool takes_range = false;
};

struct ProgramDoc {
    std::string_view name;
    std::string_view summary;       // the manual's one-line NAME
    std::string_view usage;         // the "Usage:" lines, each ending in "\n"
    std::string_view description;   // what follows them, up to the option rows
    std::vector<OptionDoc> options; // operands and options, in the order --help lists them
    std::string_view epilogue;      // what follows the option rows
    int column = 0;                 // where the --help descriptions start
    bool indent_long_only = false;  // "      --volume N" under "  -m, --mml_file PATH"
    Complete operands = Complete::none;
    std::string_view files = {}; // the manual's FILES: what is read and written, how safely
};

// The --help text: usage, description, one row per option, epilogue.
std::string help_text(const ProgramDoc& doc);

// An option's names and value as --help shows them: "-m, --mml_file PATH".
std::string option_label(const OptionDoc& option, bool indent_long_only = false);

// A manual page (section 1) in roff; its SEE ALSO names the other programs of `programs`.
std::string man_page(const ProgramDoc& doc, std::string_view version,
                     std::span<const std::string_view> programs);

// A bash completion script: the options as --help lists them, their values' choices, and
// file names of the right kind after each option that takes a path and for each operand in
// its place. Complete::audio offers the files with one of `audio_suffixes` ("flac").
std::string bash_completion(const ProgramDoc& doc, std::span<const std::string> audio_suffixes);

} // namespace io
