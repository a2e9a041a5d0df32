// What scorewright tells beyond its progress messages: the pieces of the
// --verbose report that both targets share (the heading, the channels, an open failure's
// reason).
#pragma once

#include "scorewright/compiled.h"

#include <ostream>
#include <string>
#include <string_view>

namespace scorewright {

// The first line of the report of a song that compiled and fitted: "Wrote " where, or what
// a dry run would have written.
void report_heading(std::ostream& out, bool written, std::string_view where);

// Each channel's place in the block, and a comment that ended the score.
void report_channels(std::ostream& out, const Song& song);

// After an output could not be opened: the reason, as the system words it.
std::string reason_text(int error);

} // namespace scorewright
