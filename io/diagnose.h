// What every program says on standard error beyond its own messages: why a file could
// not be used, in the system's words and with the way out where there is one, and warnings.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace io {

// "PROGRAM: PATH: REASON", the reason being strerror(error); then, for a file whose
// directory does not exist, "PROGRAM: create DIR first: mkdir -p DIR".
void explain_failure(std::ostream& err, std::string_view program, std::string_view path, int error);

// "PROGRAM: PATH: REASON\n" alone, for a program that gathers its messages first.
std::string failure_text(std::string_view program, std::string_view path, int error);

// "PROGRAM: warning: TEXT".
void warn(std::ostream& err, std::string_view program, std::string_view text);

} // namespace io
