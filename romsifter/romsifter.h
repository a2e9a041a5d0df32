#pragma once
#include "formats/standard_output.h"

#include <ostream>
#include <span>
#include <string>
namespace romsifter {
// Runs the program on its arguments (without the program name); returns the exit status.
// Notices (a wait for another run's lock) go to err.
int run(std::span<const std::string> args, std::ostream& out,
        std::ostream& err = formats::discarded());
} // namespace romsifter
