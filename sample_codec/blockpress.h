#pragma once
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/standard_output.h"

#include <ostream>
#include <span>
#include <string>
namespace blockpress {
// Runs the program on its arguments (without the program name); returns the exit status.
// Reasons beyond the error message go to err.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());
// The run without the report: its status, or the refusal that ends it, still to be printed.
io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The options, their settings, the texts the command line keeps and the run.
const io::Program& program();
} // namespace blockpress
