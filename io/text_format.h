// printf-style texts of any length, for the programs' messages.
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>

namespace io {

std::string vformat(const char* format, va_list args);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text straight onto a stream.
void print(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace io
