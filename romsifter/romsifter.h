#pragma once
#include <ostream>
#include <span>
#include <string>
namespace romsifter {
// Runs the program on its arguments (without the program name); returns the exit status.
// Warnings go to err; without it they are dropped.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int run(std::span<const std::string> args, std::ostream& out);
} // namespace romsifter
