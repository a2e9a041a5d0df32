// The kinds of token the tokenizer hands the parsers. The parsers test and dispatch on the
// kind, a small integer, and never compare token text; the text stays in `token_buf` for the
// messages that print it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scorewright {

enum class TokenKind : std::uint8_t {
    // No token: the current one was given back, or a comment ran to the end of the text.
    none,
    end,    // "EOF"
    error,  // "ERROR"
    number, // a digit run or a "0x" literal; its value is `token_value`
    // Header directives, and "#" alone.
    wave,
    drum,
    hash,
    // One character.
    dot,
    comma,
    plus,
    minus,
    tie,
    a,
    b,
    c,
    d,
    e,
    f,
    g,
    semicolon,
    t,
    r,
    m,
    k,
    n,
    v,
    o,
    at,
    p,
    greater,
    less,
    dollar,
    open_bracket,
    close_bracket,
    bar,
    slash,
    l,
    // Two characters.
    p0,
    percent_x,
    percent_b,
    percent_d,
    percent_e,
    percent_p,
    percent_l,
    percent_n,
    percent_v,
    percent_f,
    percent_c,
    percent_k,
    percent_upper_k,
    percent_upper_a,
    percent_upper_d,
    percent_upper_s,
    percent_upper_r,
    slash_colon,
    colon_slash,
    // Three characters.
    percent_d1,
    percent_d0,
    percent_e1,
    percent_e0,
    percent_l1,
    percent_l0,
    percent_n1,
    percent_n0,
    percent_p1,
    percent_p0,
};

inline constexpr std::size_t kTokenKindCount = std::size_t(TokenKind::percent_p0) + 1;

// The text of each kind, in the enum's order ("" where the text varies or is none).
inline constexpr std::array<std::string_view, kTokenKindCount> kTokenText = {
    "",   "EOF", "ERROR", "",    "#WAVE", "#DRUM", "#",   ".",   ",",   "+",   "-",
    "^",  "a",   "b",     "c",   "d",     "e",     "f",   "g",   ";",   "t",   "r",
    "m",  "k",   "n",     "v",   "o",     "@",     "p",   ">",   "<",   "$",   "[",
    "]",  "|",   "/",     "l",   "p0",    "%x",    "%b",  "%d",  "%e",  "%p",  "%l",
    "%n", "%v",  "%f",    "%c",  "%k",    "%K",    "%A",  "%D",  "%S",  "%R",  "/:",
    ":/", "%d1", "%d0",   "%e1", "%e0",   "%l1",   "%l0", "%n1", "%n0", "%p1", "%p0",
};

// The kind whose text this is; none for a text that is no fixed token. For building tables.
constexpr TokenKind kind_of(std::string_view text) {
    for (std::size_t i = 0; i < kTokenKindCount; ++i)
        if (!text.empty() && kTokenText[i] == text) return TokenKind(i);
    return TokenKind::none;
}

constexpr std::size_t index_of(TokenKind kind) {
    return static_cast<std::size_t>(kind);
}

} // namespace scorewright
