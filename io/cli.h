// What every program's command line shares: numbers given as option values, and the
// --help / --version requests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace io {

// An option value as a number: ["+" | "-"] digits, or "0x" + hexadecimal digits with at most
// one trailing U, u, L or l. Decimal values from -2,147,483,648 to 4,294,967,295 and
// hexadecimal ones up to 0xFFFFFFFF (leading zeros aside) are taken modulo 2^32, as a score's
// numbers are; anything else is no number, so that neither a typo nor a value too large for
// the image's offsets can quietly become some other offset.
std::optional<std::int32_t> option_number(std::string_view text);

// lo "-" hi: two option numbers joined by a hyphen, such as the pitches 0x0800-0x2000; lo may
// not be negative (its sign would read as the hyphen) and is no greater than hi.
struct NumberRange {
    std::int32_t low;
    std::int32_t high;
};
std::optional<NumberRange> option_number_range(std::string_view text);

enum class InfoRequest { none, help, version };

// "--help" or "--version" as the one and only argument. Programs whose arguments are file
// paths ask only this, so that any other hyphen-leading path stays a path.
InfoRequest sole_info_request(std::span<const std::string> args);

// "--help" (or "-h") or "--version" as an option word.
InfoRequest info_request(std::string_view arg);

// "<program> <version>\n", the version being the toolkit's release.
std::string version_text(std::string_view program);

// What a program prints for the request: its help text, its version line, or nothing when
// nothing was asked.
std::optional<std::string> info_text(InfoRequest request, std::string_view program,
                                     std::string_view help);

} // namespace io
