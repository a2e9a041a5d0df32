#pragma once
#include <ostream>
#include <span>
#include <string>
namespace blockpress {
// Runs the program on its arguments (without the program name); returns the exit status.
int run(std::span<const std::string> args, std::ostream& out);
} // namespace blockpress
