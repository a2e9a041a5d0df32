// What scorewright tells beyond its progress messages: the pieces of the
// --verbose report that both targets share (the heading, the channels, an open failure's
// reason).
#pragma once

#include "scorewright/compiler.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace scorewright {

// The source line that holds offset, numbered `line`, with a caret under offset.
std::string source_excerpt(const Compiler& c, std::int32_t line, std::int32_t offset);

// After a syntax error: the source line with a caret under the offending token, and where a
// loop block that was left open, or a comment that never ended, began.
void report_syntax_error(const Compiler& c);

// The first line of the report of a song that compiled and fitted: "Wrote " where, or what
// a dry run would have written.
void report_heading(const Compiler& c, bool written, std::string_view where);

// Each channel's place in the block, and a comment that ended the score.
void report_channels(const Compiler& c);

// After an output could not be opened: the reason, as the system words it.
void report_reason(std::ostream& out, int error);

} // namespace scorewright
