// The score's text around a place: the excerpt under each diagnostic on standard error, and
// what --verbose adds after a syntax error.
#include "score/source_excerpt.h"

#include "io/text_format.h"

#include <algorithm>

namespace score {

namespace {

// The excerpt of the line shows at most this many bytes, the caret's position within the
// first half of them: a score on one huge line must not print it whole.
constexpr std::size_t kExcerptWidth = 100;
constexpr std::size_t kExcerptBefore = kExcerptWidth / 2;

bool ends_line(char ch) {
    return ch == '\n' || ch == '\f' || ch == '\0';
}

bool is_continuation(char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// The caret goes under the token: tabs are copied so that it lines up, carriage returns take
// no room, and a UTF-8 character takes one column however many bytes it has.
std::string caret_line(std::string_view before) {
    std::string caret;
    for (char ch : before) {
        if (ch == '\t') {
            caret += '\t';
        } else if (ch != '\r' && !is_continuation(ch)) {
            caret += ' ';
        }
    }
    return caret + '^';
}

std::string without_returns(std::string_view text) {
    std::string line;
    for (char ch : text)
        if (ch != '\r') line += ch;
    return line;
}

} // namespace

std::string source_excerpt(const Compiler& c, std::int32_t line, std::int32_t offset) {
    std::string_view text(c.buffer.c_str()); // the score ends at its first NUL
    auto at = std::min(static_cast<std::size_t>(offset), text.size());
    std::size_t begin = at;
    while (begin > 0 && !ends_line(text[begin - 1]) && at - begin < kExcerptBefore) --begin;
    while (begin < at && is_continuation(text[begin])) ++begin; // no half character
    std::size_t end = at;
    while (end < text.size() && !ends_line(text[end]) && end - begin < kExcerptWidth) ++end;
    while (end > at && end < text.size() && is_continuation(text[end])) --end;
    return io::format("%6d | %s\n", line,
                      without_returns(text.substr(begin, end - begin)).c_str()) +
           io::format("%6s | %s\n", "", caret_line(text.substr(begin, at - begin)).c_str());
}

void report_syntax_error(const Compiler& c) {
    c.out << source_excerpt(c, c.line, c.buf_pos - c.token_len);
    if (c.unclosed_loop && !c.token_is("ERROR"))
        io::print(c.out,
                  "The loop block opened at line %d, col %d is not closed: end it with \"]\" "
                  "(\":/\" after \"/:\") before the channel's \";\".\n",
                  c.unclosed_loop->line, c.unclosed_loop->col);
    if (c.unclosed_comment)
        io::print(c.out,
                  "The comment opened at line %d, col %d is never closed: the rest of the score "
                  "became part of it. End it with \"}\".\n",
                  c.unclosed_comment->line, c.unclosed_comment->col);
}

} // namespace score
