// The number reading the score language was first defined by: htoi() for text that begins
// with a lower-case "0x", otherwise atoi(), both wrapping modulo 2^32. The tokenizer and
// the command line now value digits as they scan them; the tests hold them to this.
#pragma once

#include <cstdint>

namespace support {

// htoi() for text that begins with a lower-case "0x", otherwise atoi(): leading white space
// skipped, an optional sign, decimal digits up to the first other character, 0 without digits.
std::int32_t strtoi(const char* text);

// "0x"/"0X" + hexadecimal digits, with at most one trailing U, u, L or l left out. Anything
// malformed reads as 0. Only the last eight digits count.
std::int32_t htoi(const char* text);

} // namespace support
