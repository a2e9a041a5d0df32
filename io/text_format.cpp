#include "io/text_format.h"

#include <cstdio>

namespace io {

// Progress messages are short and a loop-heavy score prints thousands of them, so the text
// is formatted once into a small buffer; only a longer one (a long path) is formatted twice.
std::string vformat(const char* format, va_list args) {
    constexpr std::size_t kShortMessage = 256;
    char buffer[kShortMessage];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string text;
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void print(std::ostream& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out << vformat(format, args);
    va_end(args);
}

} // namespace io
