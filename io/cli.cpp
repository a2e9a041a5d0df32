/*
 * Turns option words into numbers and answers requests for help or the version. Both number
 * readers gather digits in 64 bits, stop at the first value out of range and hand back the low 32
 * bits as a signed number, so 0xFFFFFFFF and 4294967295 both come out as -1.
 */
#include "io/cli.h"
#include "io/digits.h"

namespace io {

namespace {

constexpr std::uint64_t kLargestUnsigned = 0xFFFFFFFFu;
constexpr std::uint64_t kLargestNegated = 0x80000000u; // magnitude of -2^31

// hex: hexdigit+ [suffix], magnitude at most 0xFFFFFFFF
std::optional<std::int32_t> hexadecimal(std::string_view digits) {
    // The suffix goes before the test for emptiness, so "0xU" is no number while "0x10U" is 16.
    if (!digits.empty() && is_literal_suffix(digits.back())) digits.remove_suffix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : digits) {
        int digit = hex_digit_value(ch);
        if (digit < 0) return std::nullopt;
        value = value * 16 + std::uint64_t(digit);
        // Tested after each digit, so the value never grows enough to overflow 64 bits, however
        // long the text is.
        if (value > kLargestUnsigned) return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// decimal: ["+" | "-"] digit+, from -2^31 to 2^32 - 1
std::optional<std::int32_t> decimal(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : text) {
        if (!is_digit(ch)) return std::nullopt;
        value = value * 10 + std::uint64_t(ch - '0');
        if (value > (negative ? kLargestNegated : kLargestUnsigned)) return std::nullopt;
    }
    auto bits = static_cast<std::uint32_t>(value);
    // Negated as unsigned, because -2147483648 has a magnitude that a signed 32-bit number cannot
    // hold.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

} // namespace

std::optional<std::int32_t> option_number(std::string_view text) {
    if (text.starts_with("0x")) return hexadecimal(text.substr(2));
    return decimal(text);
}

std::optional<NumberRange> option_number_range(std::string_view text) {
    // The search starts at the second character; a hyphen in first place is a sign and is refused
    // below.
    std::size_t hyphen = text.find('-', 1);
    if (text.empty() || text[0] == '-' || hyphen == std::string_view::npos) return std::nullopt;
    auto low = option_number(text.substr(0, hyphen));
    auto high = option_number(text.substr(hyphen + 1));
    // The ends are compared as signed numbers, after wrapping: 0-0xFFFFFFFF has the upper end -1
    // and is refused.
    if (!low || !high || *low > *high) return std::nullopt;
    return NumberRange{*low, *high};
}

InfoRequest info_request(std::string_view arg) {
    if (arg == "--help" || arg == "-h") return InfoRequest::help;
    if (arg == "--version") return InfoRequest::version;
    return InfoRequest::none;
}

InfoRequest sole_info_request(std::span<const std::string> args) {
    return args.size() == 1 ? info_request(args[0]) : InfoRequest::none;
}

std::string version_text(std::string_view program) {
    std::string text(program);
    text += ' ';
    text += TOOLKIT_VERSION;
    text += '\n';
    return text;
}

std::optional<std::string> info_text(InfoRequest request, std::string_view program,
                                     std::string_view help) {
    switch (request) {
    case InfoRequest::help:
        return std::string(help);
    case InfoRequest::version:
        return version_text(program);
    case InfoRequest::none:
        break;
    }
    return std::nullopt;
}

} // namespace io
