// The kinds of token the tokenizer hands the parsers. The parsers test and dispatch on the
// kind, a small integer, and never compare token text; the text stays in `token_buf` for the
// messages that print it. Beyond punctuation, the tokens are the driver table's, so that a
// command added there is a token here.
#pragma once

#include "formats/driver_byte_code.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace score {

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
    // Punctuation, and letters that are no command.
    dot,
    comma,
    plus,
    minus,
    semicolon,
    l,
    n,
    // From here on the driver table's tokens: note letters, commands, loop exits and ends,
    // in kTokenText's order; kind_of names them.
    first_of_table,
};

namespace token_table {

inline constexpr std::string_view kFixed[] = {"",  "EOF", "ERROR", "",  "#WAVE", "#DRUM", "#",
                                              ".", ",",   "+",     "-", ";",     "l",     "n"};
static_assert(std::size(kFixed) == std::size_t(TokenKind::first_of_table));

inline constexpr std::size_t kMostKinds = std::size(kFixed) + formats::kNoteRowCount +
                                          std::size(formats::kCommands) +
                                          2 * std::size(formats::kLoopForms);

struct Texts {
    std::array<std::string_view, kMostKinds> text{};
    std::size_t count = 0;
    constexpr void add(std::string_view token) {
        for (std::size_t i = 0; i < count; ++i)
            if (text[i] == token) return;
        text[count++] = token;
    }
};

constexpr Texts collect() {
    Texts t;
    for (auto token : kFixed) t.text[t.count++] = token;
    for (auto row : formats::kNoteRows)
        if (row.size() == 1) t.add(row);
    for (const auto& command : formats::kCommands) t.add(command.token);
    for (const auto& form : formats::kLoopForms) t.add(form.exit), t.add(form.end);
    return t;
}
inline constexpr Texts kTexts = collect();

} // namespace token_table

inline constexpr std::size_t kTokenKindCount = token_table::kTexts.count;

// The text of each kind ("" where the text varies or is none).
inline constexpr std::span<const std::string_view, kTokenKindCount> kTokenText{
    token_table::kTexts.text.data(), kTokenKindCount};

// The kind whose text this is; none for a text that is no fixed token. For building tables.
constexpr TokenKind kind_of(std::string_view text) {
    for (std::size_t i = 0; i < kTokenKindCount; ++i)
        if (!text.empty() && kTokenText[i] == text) return TokenKind(i);
    return TokenKind::none;
}

constexpr std::size_t index_of(TokenKind kind) {
    return static_cast<std::size_t>(kind);
}

} // namespace score
