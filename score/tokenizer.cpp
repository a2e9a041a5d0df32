// The MML tokenizer: one token per call, longest form first. Each character's class comes
// from one table lookup; a longer token is found through a second table indexed by its next
// character; a number's value is taken while its digits are scanned. The column is the
// distance from an origin moved only at line ends, so blanks and token characters cost no
// counting.
#include "score/compiler.h"

#include "io/digits.h"
#include "io/text_format.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace score {

using io::hex_digit_value;
using io::is_digit;
using io::is_hex_digit;

namespace {

// What a character does where a token may begin. Ordered so that the common cases take one
// comparison each: a symbol, then a blank, then anything that begins a token.
enum class Action : std::uint8_t {
    symbol, // a one-character token, or the start of a longer one, or both
    blank,  // space, tab: one column
    // Between tokens, but with more to do.
    line_feed,       // next line, column 1
    carriage_return, // column 1, same line
    form_feed,       // next line, same column
    comment,         // "{"
    // Where a token (or the end) stands.
    digit,
    hash,
    end, // NUL
    illegal,
};

// Per character: its action; for a symbol, the one-character token (or none) and the row of
// `longer` that holds the longer tokens beginning with it (0: none do).
struct CharClass {
    Action action = Action::illegal;
    TokenKind single = TokenKind::none;
    std::uint8_t row = 0;
};

constexpr std::uint8_t byte(char ch) {
    return static_cast<std::uint8_t>(ch);
}

// The fixed tokens the symbols stand for: all but the pseudo tokens, numbers and what begins
// with "#" (the directives, and "#" alone, have an action of their own).
constexpr bool is_symbol_token(std::string_view text) {
    return !text.empty() && text[0] != '#' && text != "EOF" && text != "ERROR";
}

// Row 0 and one row for each character that begins a two-character token.
constexpr int longer_rows() {
    std::array<bool, 256> begins{};
    int rows = 1;
    for (auto text : kTokenText)
        if (is_symbol_token(text) && text.size() == 2 && !begins[byte(text[0])])
            begins[byte(text[0])] = true, ++rows;
    return rows;
}
constexpr int kLongerRows = longer_rows();

struct Tables {
    std::array<CharClass, 256> chars{};
    // longer[row][second character]: the two-character token, or none.
    std::array<std::array<TokenKind, 256>, kLongerRows> longer{};
    // by two-character token: its three-character forms ending in '1' and '0', or none.
    std::array<std::array<TokenKind, 2>, kTokenKindCount> third{};
};

// A longer token wins over its prefix ("%d1" over "%d", "p0" over "p"). Three characters
// are a two-character token and a '1' or a '0'; no other token may be longer.
constexpr void classify_symbols(Tables& t) {
    std::uint8_t rows = 0;
    for (std::size_t i = 0; i < kTokenKindCount; ++i) {
        std::string_view text = kTokenText[i];
        if (!is_symbol_token(text)) continue;
        CharClass& first = t.chars[byte(text[0])];
        first.action = Action::symbol;
        if (text.size() == 1) {
            first.single = TokenKind(i);
        } else if (text.size() == 2) {
            if (first.row == 0) first.row = ++rows;
            t.longer[first.row][byte(text[1])] = TokenKind(i);
        } else if (text.size() == 3 && (text[2] == '1' || text[2] == '0') &&
                   kind_of(text.substr(0, 2)) != TokenKind::none) {
            t.third[index_of(kind_of(text.substr(0, 2)))][text[2] == '1' ? 0 : 1] = TokenKind(i);
        } else {
            throw "a token the tokenizer cannot cut";
        }
    }
}

constexpr Tables classify() {
    Tables t;
    classify_symbols(t);
    for (char ch : {' ', '\t'}) t.chars[byte(ch)].action = Action::blank;
    t.chars[byte('\n')].action = Action::line_feed;
    t.chars[byte('\r')].action = Action::carriage_return;
    t.chars[byte('\f')].action = Action::form_feed;
    t.chars[0].action = Action::end;
    t.chars[byte('{')].action = Action::comment;
    t.chars[byte('#')].action = Action::hash;
    for (char ch = '0'; ch <= '9'; ++ch) t.chars[byte(ch)].action = Action::digit;
    return t;
}
constexpr Tables kTables = classify();
static_assert(kTables.chars[byte('%')].single == TokenKind::none);
static_assert(kTables.third[index_of(kind_of("%d"))][0] == kind_of("%d1"));
static_assert(kTables.chars[byte('/')].single == kind_of("/"));

// The text a token starts at; the kLookahead NULs behind the score keep every look ahead of
// a character of the text inside the buffer.
const char* text_at(const Compiler& c, std::int32_t pos) {
    return c.buffer.data() + pos;
}

void settle(Compiler& c, std::int32_t pos) {
    c.buf_pos = pos;
    c.col = pos - c.column_origin;
}

// Takes `length` characters at pos as the current token. Short tokens are copied as one
// fixed-size block, which the lookahead padding allows.
Scan take(Compiler& c, std::int32_t pos, int length, TokenKind kind) {
    const char* s = text_at(c, pos);
    if (length < int(kLookahead)) {
        std::memcpy(c.token_buf, s, kLookahead);
    } else {
        std::memcpy(c.token_buf, s, std::size_t(length));
    }
    c.token_buf[length] = '\0';
    c.token_len = length;
    c.token_kind = kind;
    settle(c, pos + length);
    return Scan::token;
}

// No token: the end ("EOF"), an illegal character ("ERROR"), or a comment that ran to the
// end (none: token_buf stays empty this once).
Scan fail(Compiler& c, TokenKind kind) {
    c.token_len = 0;
    std::strcpy(c.token_buf, kTokenText[index_of(kind)].data());
    c.token_kind = kind;
    return kind == TokenKind::error ? Scan::illegal : Scan::end_of_text;
}

// Both refusals consume nothing, so the position still points at the culprit. A literal
// that would not fit token_buf is refused rather than cut, which would change its value
// without a word.
Scan refuse_at(Compiler& c, std::int32_t pos, Fault fault) {
    settle(c, pos);
    refuse(c, fault);
    return fail(c, TokenKind::error);
}

constexpr std::uint32_t kHexBase = 16;
constexpr std::uint32_t kDecimalBase = 10;

// number: "0x" hexdigit* | digit+; the value as strtoi reads the token, modulo 2^32.
Scan take_number(Compiler& c, std::int32_t pos) {
    const char* s = text_at(c, pos);
    std::uint32_t value = 0;
    int length = 0;
    if (s[0] == '0' && s[1] == 'x') {
        for (length = 2; is_hex_digit(s[length]); ++length)
            value = value * kHexBase + std::uint32_t(hex_digit_value(s[length]));
    } else {
        for (; is_digit(s[length]); ++length)
            value = value * kDecimalBase + std::uint32_t(s[length] - '0');
    }
    if (length >= kTokenBufSize) return refuse_at(c, pos, Fault::token_too_long);
    c.token_value = value;
    return take(c, pos, length, TokenKind::number);
}

// symbol: a three-, two- or one-character token, the longest that stands here.
Scan take_symbol(Compiler& c, std::int32_t pos, const CharClass& first) {
    const char* s = text_at(c, pos);
    if (first.row != 0) {
        TokenKind two = kTables.longer[first.row][byte(s[1])];
        if (two != TokenKind::none) {
            const auto& three = kTables.third[index_of(two)];
            TokenKind longest = s[2] == '1' ? three[0] : s[2] == '0' ? three[1] : TokenKind::none;
            if (longest != TokenKind::none) return take(c, pos, 3, longest);
            return take(c, pos, 2, two);
        }
    }
    if (first.single != TokenKind::none) return take(c, pos, 1, first.single);
    return refuse_at(c, pos, Fault::illegal_character);
}

// "#WAVE" and "#DRUM" count only with a blank behind them; otherwise "#" stands alone.
Scan take_hash(Compiler& c, std::int32_t pos) {
    const char* s = text_at(c, pos);
    constexpr std::size_t kDirective = 5;
    if (s[kDirective] == ' ' || s[kDirective] == '\t') {
        if (std::memcmp(s, "#WAVE", kDirective) == 0)
            return take(c, pos, kDirective, TokenKind::wave);
        if (std::memcmp(s, "#DRUM", kDirective) == 0)
            return take(c, pos, kDirective, TokenKind::drum);
    }
    return take(c, pos, 1, TokenKind::hash);
}

// A line end at pos moves the position as the layout of the text says: "\n" starts a new
// line, "\r" goes back to the start of this one, "\f" goes down a line and keeps the column.
// False for any other character.
bool move_over_line_end(Compiler& c, Action action, std::int32_t pos) {
    switch (action) {
    case Action::line_feed:
        ++c.line, c.column_origin = pos;
        return true;
    case Action::carriage_return:
        c.column_origin = pos;
        return true;
    case Action::form_feed:
        ++c.line, ++c.column_origin;
        return true;
    default:
        return false;
    }
}

// comment: "{" any* "}". Line ends inside it count as between tokens; false when the text
// ends inside it (buf_pos is then at the end).
bool skip_comment(Compiler& c) {
    const SourcePos start{c.line, c.col, c.buf_pos};
    for (std::int32_t pos = c.buf_pos + 1;; ++pos) {
        char ch = *text_at(c, pos);
        Action action = kTables.chars[byte(ch)].action;
        if (action == Action::end) {
            settle(c, pos);
            c.unclosed_comment = start;
            return false;
        }
        if (!move_over_line_end(c, action, pos) && ch == '}') {
            settle(c, pos + 1);
            return true;
        }
    }
}

// Moves over one line end or comment at pos; false when a comment runs to the end.
bool skip_line_end_or_comment(Compiler& c, std::int32_t& pos, Action action) {
    if (move_over_line_end(c, action, pos)) {
        ++pos;
        return true;
    }
    settle(c, pos); // line and col of the "{"
    if (!skip_comment(c)) return false;
    pos = c.buf_pos;
    return true;
}

// The token given back, read again: it stands at buf_pos and its value is still current.
Scan take_again(Compiler& c) {
    Compiler::GivenBack& again = c.given_back;
    c.token_buf[0] = again.first;
    c.token_len = again.length;
    c.token_kind = again.kind;
    c.buf_pos += again.length;
    c.col += again.length;
    again.kind = TokenKind::none;
    return Scan::token;
}

} // namespace

// Skips blanks, line ends and comments up to the next token and takes it; one lookup per
// character, the commonest cases tested first.
Scan next_token(Compiler& c) {
    if (c.given_back.kind != TokenKind::none) return take_again(c);
    for (std::int32_t pos = c.buf_pos;;) {
        const CharClass& first = kTables.chars[byte(*text_at(c, pos))];
        if (first.action == Action::symbol) return take_symbol(c, pos, first);
        if (first.action == Action::blank) {
            ++pos;
            continue;
        }
        switch (first.action) {
        case Action::digit:
            return take_number(c, pos);
        case Action::hash:
            return take_hash(c, pos);
        case Action::illegal:
            return refuse_at(c, pos, Fault::illegal_character);
        case Action::end:
            settle(c, pos);
            return fail(c, TokenKind::end);
        default:
            if (!skip_line_end_or_comment(c, pos, first.action)) return fail(c, TokenKind::none);
        }
    }
}

void push_back_token(Compiler& c) {
    if (c.token_len > 0) c.given_back = {c.token_kind, c.token_buf[0], c.token_len};
    c.col -= c.token_len;
    c.buf_pos -= c.token_len;
    c.token_buf[0] = '\0';
    c.token_len = 0;
    c.token_kind = TokenKind::none;
}

// Whether the current number token, as written (not modulo 2^32), is at most limit.
bool number_at_most(const Compiler& c, std::uint32_t limit) {
    const char* text = c.token_buf;
    std::uint32_t base = kDecimalBase;
    if (text[0] == '0' && text[1] == 'x') {
        text += 2;
        base = kHexBase;
    }
    std::uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        value = value * base + std::uint64_t(hex_digit_value(*text));
        if (value > limit) return false;
    }
    return true;
}

void warn_if_cut(Compiler& c, SourcePos at, bool negative) {
    constexpr std::uint32_t kLargestByte = 255, kLargestNegatedByte = 128;
    if (number_at_most(c, negative ? kLargestNegatedByte : kLargestByte)) return;
    auto written = static_cast<std::uint8_t>(negative ? 0u - c.token_value : c.token_value);
    c.warn(at, io::format("%s%s does not fit in a byte (-128 to 255): its low 8 bits, %u (0x%02X), "
                          "are written",
                          negative ? "-" : "", c.token_buf, unsigned(written), unsigned(written)));
}

// argument: number | "-" number (no blank after the "-")
Argument read_signed_argument(Compiler& c, ArgumentMode mode) {
    if (next_token(c) != Scan::token) return {Outcome::syntax_error};
    SourcePos at = c.token_pos();
    Argument argument{Outcome::ok, true, 0, at};
    bool negative = c.token_is(TokenKind::minus) && is_digit(*text_at(c, c.buf_pos));
    if (negative && next_token(c) != Scan::token) return {Outcome::syntax_error};
    if (c.token_is_number()) {
        argument.value = static_cast<std::int32_t>(negative ? 0u - c.token_value : c.token_value);
        warn_if_cut(c, at, negative);
        return argument;
    }
    if (mode == ArgumentMode::required) return {Outcome::syntax_error};
    push_back_token(c);
    return {Outcome::ok, false, 0};
}

Compiler::Compiler(std::ostream& out, std::string_view score) : out(out), progress(out) {
    mml_buffer_length = static_cast<std::int32_t>(score.size());
    buffer.reserve(score.size() + kLookahead);
    buffer.assign(score);
    buffer.append(kLookahead, '\0');
    block.reserve(formats::kMaxBlockLength);
    block.assign(formats::kSpcHeaderSize, 0);
}

Compiler::Compiler(std::ostream& out, std::string&& score)
    : out(out), progress(out), buffer(std::move(score)) {
    mml_buffer_length = static_cast<std::int32_t>(buffer.size());
    buffer.append(kLookahead, '\0');
    block.reserve(formats::kMaxBlockLength);
    block.assign(formats::kSpcHeaderSize, 0);
}

void Compiler::print(const char* format, ...) {
    progress.flush();
    va_list args;
    va_start(args, format);
    out << io::vformat(format, args);
    va_end(args);
}

} // namespace score
