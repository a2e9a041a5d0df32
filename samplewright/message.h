// printf-style texts for the program's messages, of any length.
#pragma once

#include <string>

namespace samplewright {

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace samplewright
