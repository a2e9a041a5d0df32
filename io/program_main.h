// The one process entry of every program: a program is its run function, and its main only
// names it. Standard output and error are written straight to their descriptors (no
// <iostream>), a refusal that ends the run is printed by the one reporter, and a run whose
// output the descriptor refused does not end in success.
#pragma once

#include "io/refusal.h"

#include <string_view>

namespace io {

// Runs `run` on the command line's arguments; the process exit status.
int program_main(int argc, char** argv, std::string_view program, RunOutcome run);

} // namespace io
