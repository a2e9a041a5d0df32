// printf-style messages onto a stream, of any length (paths included).
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>

namespace scorewright {

std::string vformat(const char* format, va_list args);
void print(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace scorewright

namespace scorewright {
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace scorewright
