// printf-style texts of any length, for the programs' messages.
#pragma once

#include <string>

namespace io {

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace io
