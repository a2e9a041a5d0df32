// The characters number literals are made of, shared by the score tokenizer and the command
// line, so that a value reads the same in a score and as an option.
#pragma once

namespace io {

constexpr bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}
constexpr bool is_hex_digit(char ch) {
    return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
// A hexadecimal digit's value, 0 to 15; -1 for any other character.
constexpr int hex_digit_value(char ch) {
    if (is_digit(ch)) return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}
// The C suffixes a hexadecimal literal may end in.
constexpr bool is_literal_suffix(char ch) {
    return ch == 'U' || ch == 'u' || ch == 'L' || ch == 'l';
}

} // namespace io
