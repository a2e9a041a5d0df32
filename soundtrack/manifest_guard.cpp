#include "soundtrack/manifest_guard.h"

#include <algorithm>

namespace soundtrack {

namespace {

bool trips_the_reader(char32_t c) {
    return (c > 0xA0 && c < 0x49A) || (c >= 0x2C5E && c < 0x3058 && c != 0x3000) ||
           (c >= 0xFB26 && c < 0xFEFF);
}

// The code point at text[at] and its length in bytes; a malformed sequence reads as its
// first byte (the reader refuses it itself).
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    unsigned char lead = byte(0);
    length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) length = 1;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        c = (c << 6) | (byte(k) & 0x3F);
    }
    return c;
}

// Every such character takes two or more bytes: a text of ASCII alone holds none.
bool only_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

enum class Inside { nothing, comment, basic_string, literal_string };

bool is_triple(std::string_view text, std::size_t at, char quote) {
    return at + 2 < text.size() && text[at + 1] == quote && text[at + 2] == quote;
}

// Where a string may open: after '=', '[', ',', '{' or '.', or at the start of a line. A quote
// elsewhere is part of a malformed value, which the reader scans as bare text.
bool opens_string(char32_t last) {
    return last == '=' || last == '[' || last == ',' || last == '{' || last == '.' || last == '\n';
}

// The state after the character c at text[at], `last` the character before it that is no
// space or tab. Multi-line strings count as outside, so the guard stays on in them; so does a
// '#' right after a value (a comment starts after a space, a tab or at a line's start).
Inside next(Inside now, std::string_view text, std::size_t& at, char32_t c, char32_t last) {
    switch (now) {
    case Inside::comment:
        return c == '\n' ? Inside::nothing : now;
    case Inside::basic_string:
        if (c == '\\') ++at; // the escaped character cannot end the string
        return c == '"' || c == '\n' ? Inside::nothing : now;
    case Inside::literal_string:
        return c == '\'' || c == '\n' ? Inside::nothing : now;
    case Inside::nothing:
        break;
    }
    bool after_blank =
        at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '\n';
    if (c == '#' && after_blank) return Inside::comment;
    if ((c == '"' || c == '\'') && is_triple(text, at, char(c))) {
        at += 2;
        return now;
    }
    if (c == '"' && opens_string(last)) return Inside::basic_string;
    if (c == '\'' && opens_string(last)) return Inside::literal_string;
    return now;
}

} // namespace

std::optional<UnsafeCharacter> unsafe_character(std::string_view text) {
    if (only_ascii(text)) return std::nullopt;
    Inside inside = Inside::nothing;
    char32_t last = '\n';
    int line = 1, column = 1;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        char32_t c = decode(text, at, length);
        if (inside == Inside::nothing && trips_the_reader(c))
            return UnsafeCharacter{line, column, c};
        std::size_t before = at;
        Inside was = inside;
        inside = next(inside, text, at, c, last);
        if ((was == Inside::nothing || inside == Inside::nothing) && c != ' ' && c != '\t')
            last = c;
        at += length;
        column += 1 + int(at - before - length);
        if (c == '\n') {
            ++line;
            column = 1;
        }
    }
    return std::nullopt;
}

std::optional<std::string> stand_in(std::string_view text) {
    if (only_ascii(text)) return std::nullopt;
    std::string copy;
    bool any = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        bool unsafe = trips_the_reader(decode(text, at, length));
        any = any || unsafe;
        copy += unsafe ? std::string_view("x") : text.substr(at, length);
        at += length;
    }
    if (!any) return std::nullopt;
    return copy;
}

} // namespace soundtrack
