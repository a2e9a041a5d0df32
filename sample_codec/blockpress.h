#pragma once
#include "io/standard_output.h"

#include <ostream>
#include <span>
#include <string>
namespace blockpress {
// Runs the program on its arguments (without the program name); returns the exit status.
// Reasons beyond the error message go to err.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());
} // namespace blockpress
