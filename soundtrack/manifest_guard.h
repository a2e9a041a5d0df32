// The TOML reader this toolkit uses (toml++ 3.3) reaches a point its code marks as unreachable
// when it asks whether certain non-ASCII characters are whitespace: U+00A1 to U+0499, U+2C5E
// to U+3057 (but U+3000) and U+FB26 to U+FEFE. It asks wherever whitespace may stand, that is
// everywhere but inside one-line strings and comments, where no such character is valid TOML
// anyway. The manifest is checked for them first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace soundtrack {

struct UnsafeCharacter {
    int line = 0, column = 0; // 1-based, columns in characters
    char32_t code_point = 0;
};

// The first such character outside one-line strings and comments, if any.
std::optional<UnsafeCharacter> unsafe_character(std::string_view text);

// Where the text holds such characters at all: a copy with each one written as 'x'. Where a
// string only seems to open (the text is no TOML around it), the reader may still reach one;
// the copy is read first, with the same lines and columns, and the text itself only when the
// copy is well-formed, that is when every such character does lie in a string or comment.
std::optional<std::string> stand_in(std::string_view text);

} // namespace soundtrack
