// The compile's one error exit. Every error of a score is told here, in its own words on the
// output and with its reason among the diagnostics: the tokenizer's and the dispatch's faults
// where they arise, and the syntax error, with the token it stopped at, once the failure has
// come up to compile_song.
#include "score/compiler.h"

#include "io/text_format.h"

namespace score {

namespace {

// The error of a failed compile: the reason the fault before it gave, or else the token it
// stopped at; and where an open loop block or comment began.
void record_error(Compiler& c, const std::string& where) {
    bool at_end = c.token_is(TokenKind::end) || c.token_buf[0] == '\0';
    std::string what = !c.complaint.empty() ? c.complaint
                       : at_end             ? std::string("unexpected end of text")
                                            : io::format("unexpected '%s'", c.token_buf);
    c.diagnostics.push_back({Severity::error, c.token_pos(), what + " " + where});
    if (!c.hint.empty()) {
        SourcePos at = c.token_pos();
        at.offset = -1; // the error above shows the line already
        c.diagnostics.push_back({Severity::note, at, c.hint});
    }
    if (c.unclosed_loop && !c.token_is(TokenKind::error))
        c.diagnostics.push_back(
            {Severity::note, *c.unclosed_loop, "the loop block opened here is not closed"});
    if (c.unclosed_comment)
        c.diagnostics.push_back(
            {Severity::note, *c.unclosed_comment, "the comment opened here is never closed"});
}

} // namespace

Outcome refuse(Compiler& c, Fault fault) {
    switch (fault) {
    case Fault::illegal_character: {
        char culprit = c.buffer[std::size_t(c.buf_pos)];
        c.complaint = io::format("illegal character '%c'", culprit);
        c.print("\nIllegal command '%c': line %d, col %d\n", culprit, c.line, c.col);
        break;
    }
    case Fault::token_too_long:
        c.complaint = "token too long (at most 255 characters)";
        c.print("\nToken too long: line %d, col %d\n", c.line, c.col);
        break;
    case Fault::unhandled_command:
        c.complaint = io::format("unhandled command '%s'", c.token_buf);
        c.print("Unhandled command '%s'.", c.token_buf);
        break;
    case Fault::loop_too_deep:
        c.complaint = "loop blocks nested too deep (at most 64)";
        c.print("Loop nesting is too deep.");
        break;
    case Fault::in_header:
        c.print("\nSyntax error at line %d, col %d: '%s' while parsing header section.\n", c.line,
                c.col - c.token_len, c.token_buf);
        record_error(c, "in the header section");
        break;
    case Fault::in_channel:
        c.print("\nSyntax error at line %d, col %d: '%s' while parsing channel %d.\n", c.line,
                c.col - c.token_len, c.token_buf, c.channel + 1);
        record_error(c, io::format("in channel %d", c.channel + 1));
        break;
    }
    return Outcome::syntax_error;
}

} // namespace score
