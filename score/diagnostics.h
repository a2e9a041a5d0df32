// The compiler's errors, warnings and notes on standard error, in the form editors and CI
// problem matchers read: "PATH:LINE:COL: error: TEXT" with the source line and a caret, or
// one JSON object a line.
#pragma once

#include "score/compiler.h"
#include "score/diagnostic_settings.h"

#include <ostream>
#include <string>
#include <string_view>

namespace score {

// Writes the compile's diagnostics (warnings only unless -W none) to err.
void write_diagnostics(std::ostream& err, std::string_view path, const Compiler& c,
                       const DiagnosticSettings& settings);

// How many warnings the compile gave.
int warning_count(const Compiler& c);

} // namespace score
