#pragma once
#include "io/option_table.h"
#include "io/program_main.h"

#include "io/refusal.h"
#include "io/standard_output.h"

#include <ostream>
#include <span>
#include <string>
namespace romsifter {
// Runs the program on its arguments (without the program name); returns the exit status.
// Warnings and notices (a wait for another run's lock) go to err; without it they are
// dropped.
// The refusal that ends the run is printed, by the one reporter.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());
// The run without the report: its status, or the refusal that ends it, still to be printed.
io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The options, as --help, the manual page and the bash completion show them.
const io::ProgramDoc& program_doc();
// The options, their settings, the texts the command line keeps and the run.
const io::Program& program();
} // namespace romsifter
