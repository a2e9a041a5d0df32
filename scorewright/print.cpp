/*
 * Builds printf-style text in two passes of vsnprintf, one to measure and one to fill, and returns
 * it or sends it to a stream.
 */
#include "scorewright/print.h"

#include <cstdio>

namespace scorewright {

std::string vformat(const char* format, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the filling pass needs a copy of its own.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

void print(std::ostream& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out << vformat(format, args);
    va_end(args);
}

} // namespace scorewright

namespace scorewright {
std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}
} // namespace scorewright
