/*
 * Reads numbers in the plainest way, character by character in unsigned arithmetic, as a reference
 * to check other readers against.
 */
#include "tests/support/number_oracle.h"

#include "io/digits.h"

#include <cstring>

namespace support {

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::int32_t decimal(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::uint32_t value = 0; // unsigned, so that long digit runs wrap instead of overflowing
    for (; io::is_digit(*text); ++text) value = value * 10 + std::uint32_t(*text - '0');
    // Negating while unsigned is defined for every value; "4294967297" wraps to 1.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

} // namespace

std::int32_t htoi(const char* text) {
    std::size_t end = std::strlen(text);
    if (end < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    // For "0xL" this leaves no digits, so the loop is skipped and the result is 0.
    if (io::is_literal_suffix(text[end - 1])) --end;
    std::uint32_t value = 0; // value = value * 16 + digit, modulo 2^32
    for (std::size_t i = 2; i < end; ++i) {
        int digit = io::hex_digit_value(text[i]);
        if (digit < 0) return 0;
        value = (value << 4) | std::uint32_t(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t strtoi(const char* text) {
    // "0X10" takes the decimal path and gives 0, because reading stops at the X.
    if (text[0] == '0' && text[1] == 'x') return htoi(text);
    return decimal(text);
}

} // namespace support
