#pragma once
#include "io/standard_output.h"

#include <ostream>
#include <span>
#include <string>
namespace blockthaw {
// Runs the program on its arguments (without the program name); returns the exit status.
// Diagnostics beyond the error messages go to err; without it they are dropped.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());
} // namespace blockthaw
