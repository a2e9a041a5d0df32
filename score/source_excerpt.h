// The score's text around a place, for the diagnostics and for --verbose after a syntax error.
#pragma once

#include "score/compiler.h"

#include <cstdint>
#include <string>

namespace score {

// The source line that holds offset, numbered `line`, with a caret under offset.
std::string source_excerpt(const Compiler& c, std::int32_t line, std::int32_t offset);

// After a syntax error: the source line with a caret under the offending token, and where a
// loop block that was left open, or a comment that never ended, began.
void report_syntax_error(const Compiler& c);

} // namespace score
