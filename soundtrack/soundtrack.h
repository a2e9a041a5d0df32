// The soundtrack program: `export` writes an image's music into a folder with its manifest,
// `build` puts a manifest's music back into the image, or into a patch.
#pragma once

#include "io/program_main.h"
#include "io/refusal.h"

#include <ostream>
#include <span>
#include <string>

namespace soundtrack {

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);
io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The options, their settings, the texts the command line keeps and the run.
const io::Program& program();

} // namespace soundtrack
