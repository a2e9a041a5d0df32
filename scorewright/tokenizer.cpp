// The MML tokenizer: one token per call, longest form first, with the line and column of
// every character kept for messages.
#include "scorewright/compiler.h"
#include "scorewright/print.h"
#include "scorewright/strtoi.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace scorewright {

namespace {

// Multi-character tokens, longest first: "%d1" must win over "%d", "p0" over "p".
constexpr std::string_view kThreeCharTokens[] = {"%d1", "%d0", "%e1", "%e0", "%l1",
                                                 "%l0", "%n1", "%n0", "%p1", "%p0"};
constexpr std::string_view kTwoCharTokens[] = {"p0", "%x", "%b", "%d", "%e", "%p", "%l",
                                               "%n", "%v", "%f", "%c", "%k", "%K", "%A",
                                               "%D", "%S", "%R", "/:", ":/"};
constexpr std::string_view kOneCharTokens = ".,+-^abcdefg;trmknvo@p><$[]|/l";

// Per character: whether a longer token can begin with it, and whether it is a token alone.
// Looked up once per symbol, so that most symbols skip the token lists entirely.
struct SymbolClass {
    std::array<bool, 256> starts_long{};
    std::array<bool, 256> single{};
};

constexpr SymbolClass classify_symbols() {
    SymbolClass classes;
    for (auto token : kThreeCharTokens) classes.starts_long[std::uint8_t(token[0])] = true;
    for (auto token : kTwoCharTokens) classes.starts_long[std::uint8_t(token[0])] = true;
    for (char ch : kOneCharTokens) classes.single[std::uint8_t(ch)] = true;
    return classes;
}
constexpr SymbolClass kSymbolClass = classify_symbols();

const char* here(const Compiler& c) {
    return c.buffer.c_str() + c.buf_pos;
}

// Compares character by character rather than through strncmp: most calls fail on the first
// character, and the call itself cost more than the tokenizer's remaining work. The score's
// terminating NUL mismatches every token character, so the comparison never runs past it.
bool starts_with(const Compiler& c, std::string_view text) {
    const char* s = here(c);
    for (char ch : text)
        if (*s++ != ch) return false;
    return true;
}

// Takes `length` characters at buf_pos as the current token.
int take(Compiler& c, int length) {
    std::memcpy(c.token_buf, here(c), static_cast<std::size_t>(length));
    c.token_buf[length] = '\0';
    c.token_len = length;
    c.buf_pos += length;
    c.col += length;
    return kToken;
}

// Both refusals consume nothing, so the position still points at the culprit.
int refuse_illegal(Compiler& c, char ch) {
    c.print("\nIllegal command '%c': line %d, col %d\n", ch, c.line, c.col);
    std::strcpy(c.token_buf, "ERROR");
    return kIllegal;
}

// A literal that would not fit token_buf is refused rather than cut, which would change its
// value without a word.
int refuse_too_long(Compiler& c) {
    c.print("\nToken too long: line %d, col %d\n", c.line, c.col);
    std::strcpy(c.token_buf, "ERROR");
    return kIllegal;
}

// number: "0x" hexdigit* | digit+
int take_number(Compiler& c) {
    const char* s = here(c);
    int length = (s[0] == '0' && s[1] == 'x') ? 2 : 0;
    if (length == 2) {
        while (is_hex_digit(s[length])) ++length;
    } else {
        while (is_digit(s[length])) ++length;
    }
    if (length >= kTokenBufSize) return refuse_too_long(c);
    return take(c, length);
}

// Moves line and col over one white space character; false for anything else.
bool skip_space(Compiler& c, char ch) {
    switch (ch) {
    case '\n':
        ++c.line, c.col = 1;
        break;
    case '\r':
        c.col = 1;
        break;
    case '\f':
        ++c.line;
        break;
    case ' ':
    case '\t':
        ++c.col;
        break;
    default:
        return false;
    }
    return true;
}

// comment: "{" any* "}"; false when the text ends inside it.
bool skip_comment(Compiler& c) {
    const SourcePos start{c.line, c.col};
    ++c.buf_pos, ++c.col;
    for (char ch; (ch = c.buffer[c.buf_pos]) != '\0';) {
        ++c.buf_pos;
        if (ch != '\n' && ch != '\r' && ch != '\f') {
            ++c.col;
        } else {
            skip_space(c, ch);
        }
        if (ch == '}') return true;
    }
    c.unclosed_comment = start;
    return false;
}

int take_symbol(Compiler& c) {
    char ch = c.buffer[c.buf_pos];
    if (kSymbolClass.starts_long[std::uint8_t(ch)]) {
        for (auto token : kThreeCharTokens)
            if (starts_with(c, token)) return take(c, 3);
        for (auto token : kTwoCharTokens)
            if (starts_with(c, token)) return take(c, 2);
    }
    if (kSymbolClass.single[std::uint8_t(ch)]) return take(c, 1);
    return refuse_illegal(c, ch);
}

int take_hash(Compiler& c) {
    const char* s = here(c);
    bool directive =
        (starts_with(c, "#WAVE") || starts_with(c, "#DRUM")) && (s[5] == ' ' || s[5] == '\t');
    return take(c, directive ? 5 : 1);
}

} // namespace

int next_token(Compiler& c) {
    c.token_buf[0] = '\0';
    c.token_len = 0;
    for (;;) {
        char ch = c.buffer[c.buf_pos];
        if (ch == '\0') {
            std::strcpy(c.token_buf, "EOF");
            return kEndOfText;
        }
        if (skip_space(c, ch)) {
            ++c.buf_pos;
        } else if (ch == '{') {
            if (!skip_comment(c)) return kEndOfText; // token_buf stays empty this once
        } else if (ch == '#') {
            return take_hash(c);
        } else if (is_digit(ch)) {
            return take_number(c);
        } else {
            return take_symbol(c);
        }
    }
}

void push_back_token(Compiler& c) {
    c.col -= c.token_len;
    c.buf_pos -= c.token_len;
    c.token_buf[0] = '\0';
    c.token_len = 0;
}

// argument: number | "-" number (no blank after the "-")
Argument read_signed_argument(Compiler& c, ArgumentMode mode) {
    if (next_token(c) != kToken) return {kSyntaxError};
    if (c.token_is_number()) return {kToken, true, strtoi(c.token_buf)};
    if (c.token_is("-") && is_digit(c.buffer[c.buf_pos])) {
        if (next_token(c) != kToken) return {kSyntaxError};
        auto magnitude = static_cast<std::uint32_t>(strtoi(c.token_buf));
        return {kToken, true, static_cast<std::int32_t>(0u - magnitude)};
    }
    if (mode == ArgumentMode::required) return {kSyntaxError};
    push_back_token(c);
    return {kToken, false, 0};
}

Compiler::Compiler(std::ostream& out, std::string score) : out(out), buffer(std::move(score)) {
    mml_buffer_length = static_cast<std::int32_t>(buffer.size());
    block.assign(formats::kSpcHeaderSize, 0);
}

void Compiler::emit(std::uint8_t byte) {
    block.push_back(byte);
    ++score_pos;
}

void Compiler::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    out << vformat(format, args);
    va_end(args);
}

} // namespace scorewright
