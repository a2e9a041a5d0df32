// The one process entry of every program: a program is its run function, and its main only
// names it. Standard output and error are written straight to their descriptors (no
// <iostream>), and a run whose output the descriptor refused does not end in success.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace io {

using RunFunction = int (*)(std::span<const std::string> args, std::ostream& out,
                            std::ostream& err);

// Runs `run` on the command line's arguments; the process exit status.
int program_main(int argc, char** argv, std::string_view program, RunFunction run);

} // namespace io
