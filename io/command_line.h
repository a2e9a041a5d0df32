// The one reader of every program's command line, driven by the program's option table
// (io/option_table.h): short and long names and their older spellings, "--long=VALUE" and
// "--long VALUE", "-WVALUE" where a row allows it, values checked by their kind and range,
// repeats, "--" ending the options, and words that are no option. It prints nothing: the
// program decides what a fault costs, and the functions below word it the same way everywhere.
#pragma once

#include "io/cli.h"
#include "io/option_table.h"
#include "io/refusal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace io {

// What a program makes of the words that are no option.
enum class Operands {
    none,           // there are none: every such word is an unknown option
    hyphen_unknown, // paths; a word that begins with "-" and is no option is unknown
    hyphen_kept,    // paths, whatever they look like (the warning names the near option)
};

// An option given twice: the later value wins (with a warning), or the command line is refused.
enum class Repeats { later_wins, refused };

struct Grammar {
    Operands operands;
    Repeats repeats;
};

struct GivenOption {
    std::size_t row;                    // in ProgramDoc::options
    std::string typed;                  // "-r", "--rom-file" or "--rom_file", without "=VALUE"
    std::string value;                  // empty for a flag
    std::optional<std::int32_t> number; // a number option's value; none for a word like "same"
    std::size_t at;                     // the argument's index
};

enum class Fault { unknown, missing_value, bad_value, repeated };

struct CommandLineFault {
    Fault fault;
    std::size_t at;      // the argument's index
    std::string word;    // the option as typed, or the unknown word
    std::string value;   // the bad value, or a repeat's later value
    std::string earlier; // a repeat's earlier value
    std::size_t row = 0; // none for an unknown word
};

struct Repeat {
    std::string typed; // the later spelling
    std::string earlier;
    std::string later;
};

struct CommandLine {
    const ProgramDoc* doc = nullptr;          // whose rows `options` name
    std::vector<GivenOption> options;         // in the order given, repeats included
    std::vector<std::string> operands;        // in the order given
    std::vector<std::string> hyphen_operands; // operands that look like options (not after "--")
    std::vector<Repeat> repeats;              // under Repeats::later_wins
    std::optional<CommandLineFault> fault;    // the first, in argument order
    InfoRequest info = InfoRequest::none;     // the first --help or --version
    std::size_t info_at = 0;

    // --help or --version, when it comes before any fault: read in order, it ends the reading.
    InfoRequest info_before_fault() const;
    // The last value of an option, by its long (or short) name.
    const GivenOption* last(std::string_view name) const;
    bool given(std::string_view name) const { return last(name) != nullptr; }
};

CommandLine read_command_line(std::span<const std::string> args, const ProgramDoc& doc,
                              Grammar grammar);

// What a value option expects: "a number from 1000 to 384000", "one of all, error, none".
std::string expected_value(const OptionDoc& option);

// The text of a missing or bad value or of a repeat, on standard error:
// "PROGRAM: invalid value 'abc' after '--rate': a number from 1000 to 384000\n".
std::string fault_text(const CommandLineFault& fault, const ProgramDoc& doc);

// Why the command line is refused: a missing value in the row's own text on standard output
// when it has one, any other fault's text on standard error; for an unknown word only the
// hint below (the program prints its own message for it first).
Refusal refusal_of(const CommandLineFault& fault, const ProgramDoc& doc);
// The option a mistyped word most likely meant ("--lsit": "--list"), when one is close.
std::optional<std::string> closest_option(const ProgramDoc& doc, std::string_view word);

// "PROGRAM: '--lsit' is not an option; did you mean '--list'?\n", or nothing.
std::string unknown_hint(const ProgramDoc& doc, std::string_view word);

// Warnings on standard error: each repeated option, each operand that looks like an option,
// each operand beyond the `most` a program takes.
void warn_about_command_line(std::ostream& err, const ProgramDoc& doc, const CommandLine& line,
                             std::size_t most);

} // namespace io
