// The score compiler as a library: `run` is the whole program; the pieces below let tests,
// fuzzers and benchmarks drive a compile without files.
#pragma once

#include "score/compiler.h"
#include "scorewright/compiled.h"
#include "scorewright/settings.h"

#include "io/option_table.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/standard_output.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scorewright {

using score::Compiler;
using score::kLookahead;

// The options, as --help, the manual page and the bash completion show them.
const io::ProgramDoc& program_doc();
// The options, their settings, the texts the command line keeps and the run.
const io::Program& program();

// Runs the program on its arguments (without the program name); returns the exit status:
// 0, 1 after a syntax error, -1 after any other failure.
// Warnings, hints and notices go to err; without it they are dropped.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());
// The run without the report: its status, or the refusal that ends it, still to be printed.
io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err);

} // namespace scorewright
