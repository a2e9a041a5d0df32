#pragma once
#include <ostream>
#include <span>
#include <string>
namespace blockthaw {
// Runs the program on its arguments (without the program name); returns the exit status.
// Diagnostics that the first versions did not print go to err.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The same with those diagnostics dropped.
int run(std::span<const std::string> args, std::ostream& out);
} // namespace blockthaw
