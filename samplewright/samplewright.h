// The sample writer as a program: `run` is the whole of it, on its arguments without the
// program name. Reports (-v, -n) go to `out`, refusals and warnings to `err`; it returns the
// exit status, 0 or -1.
#pragma once

#include "io/program_main.h"
#include "io/refusal.h"

#include <ostream>
#include <span>
#include <string>

namespace samplewright {

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The run without the report: its status, or the refusal that ends it, still to be printed.
io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The options, their settings, the texts the command line keeps and the run.
const io::Program& program();

} // namespace samplewright
