// The sample writer as a program: `run` is the whole of it, on its arguments without the
// program name. Reports (-v, -n) go to `out`, refusals and warnings to `err`; it returns the
// exit status, 0 or -1.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace samplewright {

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

} // namespace samplewright
