// printf-style texts of any length, for the programs' messages.
//
// Kept texts: some messages and usage lines keep an old spelling or spacing ("sampel",
// "Unkonwn", "SPC tale offset", a blank before a line break). Scripts compare them letter for
// letter, so they are not corrected; the places that hold one say "kept text".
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
