// The one reader of every program's command line, driven by the program's option table
// (io/option_table.h): short and long names and their older spellings, "--long=VALUE" and
// "--long VALUE", "-WVALUE" where a row allows it, values checked by their kind and range,
// repeats, "--" ending the options, and words that are no option; then each option given
// into the run's settings through its row. It prints nothing: the runner (io/program_main.h)
// answers a fault, and the functions below word it the same way everywhere.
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
#include <type_traits>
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
    std::vector<std::string> args;            // every argument, as given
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

// ---- Rows and where their values go -------------------------------------------------------

// Where a given option's value goes in a run's settings.
template <class Settings> using Setter = void (*)(Settings& settings, const GivenOption& given);

// One row of a program's table: what --help, the manual page and the completion show, and the
// setting it gives. Operands, and the rows the runner answers (--help, --version), set nothing.
template <class Settings> struct OptionRow {
    OptionDoc doc;
    Setter<Settings> set = nullptr;
};

namespace binding {

template <class> struct MemberOf;
template <class Class, class Type> struct MemberOf<Type Class::*> {
    using Owner = Class;
    using Value = Type;
};
template <auto Member> using Owner = typename MemberOf<decltype(Member)>::Owner;

template <class> constexpr bool kOptional = false;
template <class T> constexpr bool kOptional<std::optional<T>> = true;

// A given option's value as a member of this type holds it: true for a flag, the word as
// typed, or the number the row has checked (its range fits the member).
template <class T> T value_as(const GivenOption& given) {
    if constexpr (std::is_same_v<T, bool>)
        return true;
    else if constexpr (std::is_same_v<T, std::string>)
        return given.value;
    else
        return static_cast<T>(*given.number);
}

template <auto Member, auto... Implied>
void assign(Owner<Member>& settings, const GivenOption& given) {
    using Value = typename MemberOf<decltype(Member)>::Value;
    if constexpr (kOptional<Value>)
        settings.*Member = value_as<typename Value::value_type>(given);
    else
        settings.*Member = value_as<Value>(given);
    ((settings.*Implied = true), ...);
}

template <auto Member, auto Fixed> void assign_fixed(Owner<Member>& settings, const GivenOption&) {
    settings.*Member = Fixed;
}

} // namespace binding

// The row's value into one member of the settings: a flag sets a bool, a word a string, a
// number an integer (either also as an optional); each of `Implied` (bools) is set as well:
// to<&Options::pitch, &Options::interpolate> is --pitch P, which implies --interpolate.
template <auto Member, auto... Implied>
constexpr Setter<binding::Owner<Member>> to = binding::assign<Member, Implied...>;
// The same for a member that the settings take over from a base: to_in<Settings, &Base::flag>.
template <class Settings, auto Member, auto... Implied>
constexpr Setter<Settings> to_in = [](Settings& settings, const GivenOption& given) {
    binding::assign<Member, Implied...>(settings, given);
};

// A flag that gives a member one value: to_value<&Settings::mode, Mode::list> is --list.
template <auto Member, auto Fixed>
constexpr Setter<binding::Owner<Member>> to_value = binding::assign_fixed<Member, Fixed>;

// Each option given, in the order given, into the settings through its row.
template <class Settings>
void set_options(const CommandLine& line,
                 std::type_identity_t<std::span<const OptionRow<Settings>>> rows,
                 Settings& settings) {
    for (const GivenOption& given : line.options)
        if (rows[given.row].set != nullptr) rows[given.row].set(settings, given);
}

// The rows' docs, in the rows' order, as a program's ProgramDoc lists them.
template <class Rows> std::vector<OptionDoc> docs_of(const Rows& rows) {
    std::vector<OptionDoc> docs;
    for (const auto& row : rows) docs.push_back(row.doc);
    return docs;
}

// A command line and the settings its options gave.
template <class Settings> struct SettingsRead {
    Settings settings;
    CommandLine line;
};

template <class Settings>
SettingsRead<Settings>
read_settings(std::span<const std::string> args, const ProgramDoc& doc,
              std::type_identity_t<std::span<const OptionRow<Settings>>> rows, Grammar grammar) {
    SettingsRead<Settings> read{{}, read_command_line(args, doc, grammar)};
    set_options(read.line, rows, read.settings);
    return read;
}

// What a value option expects: "a number from 1000 to 384000", "one of all, error, none".
std::string expected_value(const OptionDoc& option);

// The text of a missing or bad value or of a repeat, on standard error:
// "PROGRAM: invalid value 'abc' after '--rate': a number from 1000 to 384000\n".
std::string fault_text(const CommandLineFault& fault, const ProgramDoc& doc);

// Why the command line is refused: a missing value in the row's own text on standard output
// when it has one, any other fault's text on standard error.
Refusal refusal_of(const CommandLineFault& fault, const ProgramDoc& doc);
// The option a mistyped word most likely meant ("--lsit": "--list"), when one is close.
std::optional<std::string> closest_option(const ProgramDoc& doc, std::string_view word);

// An unknown option: "PROGRAM: '--lsit' is not an option; did you mean '--list'?\n", or,
// with no option close to it, "PROGRAM: '-x' is not an option; PROGRAM --help lists the
// options\n".
std::string unknown_text(const ProgramDoc& doc, std::string_view word);
// The first form alone, for a program that prints its own text first; nothing when no option
// is close.
std::string unknown_hint(const ProgramDoc& doc, std::string_view word);

// Warnings on standard error: each repeated option, each operand that looks like an option,
// each operand beyond the `most` a program takes.
void warn_about_command_line(std::ostream& err, const ProgramDoc& doc, const CommandLine& line,
                             std::size_t most);

} // namespace io
