// The one process entry of every program, and the one runner of its command line: a program
// is its option rows, the few answers it keeps of its own, and its run. The runner answers a
// run without arguments, --help, --version and a command line's fault the same way for every
// program; the run gets the settings its rows gave. Standard output and error are written
// straight to their descriptors (no <iostream>), a refusal that ends the run is printed by
// the one reporter, and a run whose output the descriptor refused does not end in success.
#pragma once

#include "io/command_line.h"
#include "io/option_table.h"
#include "io/refusal.h"

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace io {

// Where --help and --version count: wherever they stand, or only before the command line's
// first fault (a command line read in order, which its first fault ends).
enum class InfoOrder { anywhere, before_fault };

// How a program's command line is read and answered, beyond its rows.
struct CommandLineRules {
    Grammar grammar;
    // What a run without any argument prints on standard output, status 0; empty: the help.
    std::string_view no_arguments = {};
    InfoOrder info = InfoOrder::anywhere;
    // The program's own text for an unknown option (%s: the word as typed), on standard
    // output, with the near option named on standard error. None: the toolkit's one text on
    // standard error, "PROGRAM: '--lsit' is not an option; did you mean '--list'?".
    const char* unknown = nullptr;
    // A last option without its value is passed over like any other word the program ignores
    // (romsifter: whatever follows the image changes nothing); a bad value is still refused.
    bool missing_value_ignored = false;
    // The program's own text for a number option's value that is no number at all (%s: the
    // value, then the option as typed), on standard output, with the toolkit's text (what the
    // option takes, the hexadecimal hint) on standard error. A number beyond the option's
    // range, and a bad value of any other option, get the toolkit's text alone.
    const char* invalid_number = nullptr;
};

// A run once its command line holds neither a request nor a fault.
using LineRun =
    std::function<Outcome(const CommandLine& line, std::ostream& out, std::ostream& err)>;

struct Program {
    const ProgramDoc& (*doc)(); // its rows' docs in the rows' order, and its name
    CommandLineRules rules;
    LineRun run;
};

template <class Settings>
using SettingsRun = Outcome (*)(Settings& settings, const CommandLine& line, std::ostream& out,
                                std::ostream& err);

// A run that takes its settings from the rows, each option given in order through its row.
template <class Settings>
LineRun with_settings(std::type_identity_t<std::span<const OptionRow<Settings>>> rows,
                      SettingsRun<Settings> run) {
    return [rows, run](const CommandLine& line, std::ostream& out, std::ostream& err) {
        Settings settings;
        set_options(line, rows, settings);
        return run(settings, line, out, err);
    };
}

// The run of a program on its arguments (without the program name): the answer to the
// command line, or the program's own run.
Outcome run_program(const Program& program, std::span<const std::string> args, std::ostream& out,
                    std::ostream& err);

// run_program on the process's arguments; the process exit status.
int program_main(int argc, char** argv, const Program& program);

} // namespace io
