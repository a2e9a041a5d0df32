// Number literals as scores and command lines write them: "0x" + hexadecimal digits, or a
// decimal number read the way atoi reads one. Both wrap modulo 2^32 instead of overflowing.
#pragma once

#include <cstdint>

namespace scorewright {

// The characters number literals are made of, shared by the tokenizer and the command line.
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

// htoi() for text that begins with a lower-case "0x", otherwise atoi(): leading white space
// skipped, an optional sign, decimal digits up to the first other character, 0 without digits.
std::int32_t strtoi(const char* text);

// "0x"/"0X" + hexadecimal digits, with at most one trailing U, u, L or l left out. Anything
// malformed reads as 0. Only the last eight digits count.
std::int32_t htoi(const char* text);

} // namespace scorewright
