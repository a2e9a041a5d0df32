// The decompiler as a program: `run` is the whole of it, on its arguments without the
// program name; it returns the exit status (0, or -1 after any failure).
#pragma once

#include "io/option_table.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/standard_output.h"

#include <ostream>
#include <span>
#include <string>

namespace scorescribe {

// The system's reason for a file that could not be read or written goes to err; without it
// it is dropped.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());
// The run without the report: its status, or the refusal that ends it, still to be printed.
io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The options, as --help, the manual page and the bash completion show them.
const io::ProgramDoc& program_doc();
// The options, their settings, the texts the command line keeps and the run.
const io::Program& program();

} // namespace scorescribe
