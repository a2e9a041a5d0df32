// Help text turned into roff for a manual page: the pre-wrapped lines of --help become text
// that the formatter fills to the reader's width, and only what must stay as typed (command
// lines) stays unfilled.
#pragma once

#include <string>
#include <string_view>

namespace io {

// Text as roff prints it literally: backslashes and hyphens escaped, no line that starts
// with a control character.
std::string roff_escaped(std::string_view text);

// Paragraphs of help text: lines joined and filled, a blank line starts a new paragraph,
// and lines that begin with a blank (examples) stay as typed, indented, with a command too
// wide for an 80-column terminal continued on the next line after a backslash.
std::string roff_prose(std::string_view text);

// A --help "Usage:" text as SYNOPSIS forms: "Usage:" and the alignment blanks gone, one
// form per line that starts with the program's name, the name in bold.
std::string roff_synopsis(std::string_view usage, std::string_view program);

} // namespace io
