/*
 * Turns number text into 32 bits: the prefix picks the hexadecimal or decimal reader, and both
 * gather digits unsigned and cast to signed last, so "0xFFFFFFFF" and "4294967295" both give -1.
 */
#include "scorewright/strtoi.h"

#include <cstring>

namespace scorewright {

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_suffix(char c) {
    return c == 'U' || c == 'u' || c == 'L' || c == 'l';
}

std::int32_t decimal(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::uint32_t value = 0; // unsigned, so that long digit runs wrap instead of overflowing
    for (; is_digit(*text); ++text) value = value * 10 + std::uint32_t(*text - '0');
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

} // namespace

std::int32_t htoi(const char* text) {
    std::size_t end = std::strlen(text);
    if (end < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    // Just one suffix goes: "0x1UL" keeps its U, which is no hexadecimal digit, so the whole
    // literal reads as 0.
    if (is_suffix(text[end - 1])) --end;
    std::uint32_t value = 0; // value = value * 16 + digit, modulo 2^32
    for (std::size_t i = 2; i < end; ++i) {
        int digit = hex_digit_value(text[i]);
        if (digit < 0) return 0;
        value = (value << 4) | std::uint32_t(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t strtoi(const char* text) {
    // "0X10" goes to decimal(), which stops at the X and gives 0, though htoi() itself would read
    // 16.
    if (text[0] == '0' && text[1] == 'x') return htoi(text);
    return decimal(text);
}

} // namespace scorewright
