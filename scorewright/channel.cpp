// Channels: up to eight, back to back, each closed by an end byte or by a jump to its loop
// point; and the compile of a whole song, header section first.
#include "scorewright/compiler.h"
#include "scorewright/print.h"

#include "formats/bytes.h"
#include "formats/driver_byte_code.h"

namespace scorewright {

namespace {

using formats::kChannelEnd;
using formats::kChannelJump;

void close_channel(Compiler& c) {
    std::int32_t loop_point = c.channel_loop[c.channel];
    if (loop_point != 0) {
        c.emit(kChannelJump);
        c.emit(static_cast<std::uint8_t>(loop_point));
        c.emit(static_cast<std::uint8_t>(loop_point >> 8));
    } else {
        c.emit(kChannelEnd);
    }
    c.say("Channel length: ", c.channel_length[c.channel], " ");
    ++c.channel;
}

// The error of a failed compile: the reason the tokenizer or a parser gave, or else the
// token it stopped at; and where an open loop block or comment began.
void record_error(Compiler& c, const std::string& where) {
    std::string what = !c.complaint.empty()         ? c.complaint
                       : c.token_is(TokenKind::end) ? std::string("unexpected end of text")
                       : c.token_buf[0] == '\0'     ? std::string("unexpected end of text")
                                                    : format("unexpected '%s'", c.token_buf);
    c.diagnostics.push_back({Severity::error, c.token_pos(), what + " " + where});
    if (c.unclosed_loop && !c.token_is(TokenKind::error))
        c.diagnostics.push_back(
            {Severity::note, *c.unclosed_loop, "the loop block opened here is not closed"});
    if (c.unclosed_comment)
        c.diagnostics.push_back(
            {Severity::note, *c.unclosed_comment, "the comment opened here is never closed"});
}

// Blanks and comments from the tokenizer's position on; where the next other character
// stands, or nothing at the end of the text. Reads without the tokenizer, which would print.
std::optional<SourcePos> next_text(const Compiler& c) {
    SourcePos pos{c.line, c.col, c.buf_pos};
    bool in_comment = false;
    for (;; ++pos.offset) {
        char ch = c.buffer[std::size_t(pos.offset)];
        if (ch == '\0') return std::nullopt;
        if (ch == '\n' || ch == '\f') ++pos.line;
        if (ch == '\n' || ch == '\r') {
            pos.col = 1;
            continue;
        }
        if (ch == '\f') continue;
        if (!in_comment && ch != ' ' && ch != '\t' && ch != '{') return pos;
        in_comment = ch == '{' || (in_comment && ch != '}');
        ++pos.col;
    }
}

// Channels that loop, each over a length of its own, drift apart from one pass to the next.
void check_loop_lengths(Compiler& c) {
    int first = -1;
    for (int i = 0; i < c.channel; ++i) {
        if (c.channel_loop[i] == 0) continue;
        std::int32_t ticks = c.channel_length[i] - c.loop_ticks[i];
        if (first < 0) {
            first = i;
            continue;
        }
        std::int32_t first_ticks = c.channel_length[first] - c.loop_ticks[first];
        if (ticks != first_ticks)
            c.warn(c.loop_pos[i], format("channel %d loops over %d ticks from its '$', channel "
                                         "%d over %d: the channels drift out of step",
                                         i + 1, ticks, first + 1, first_ticks));
    }
}

} // namespace

// channel: { command } ";"
int parse_channel(Compiler& c) {
    int result = next_token(c);
    if (result == kEndOfText) return kToken;
    if (result == kIllegal) return kSyntaxError;
    push_back_token(c);
    c.drum_mode = false;
    c.say("\nParsing channel ", c.channel + 1, "...\n");
    c.channel_start[c.channel] = c.score_pos;
    for (;;) {
        if (next_token(c) != kToken) return kSyntaxError;
        if (c.token_is(TokenKind::semicolon)) break;
        result = parse_score(c);
        if (result != kToken) return result;
    }
    close_channel(c);
    return kToken;
}

// song: header { channel }
int compile_song(Compiler& c) {
    c.say("\nParsing header...\n");
    if (parse_header(c) != kToken) {
        c.print("\nSyntax error at line %d, col %d: '%s' while parsing header section.\n", c.line,
                c.col - c.token_len, c.token_buf);
        record_error(c, "in the header section");
        return 1;
    }
    while (c.channel < formats::kChannelCount && !c.token_is(TokenKind::end)) {
        if (parse_channel(c) != kToken) {
            c.print("\nSyntax error at line %d, col %d: '%s' while parsing channel %d.\n", c.line,
                    c.col - c.token_len, c.token_buf, c.channel + 1);
            record_error(c, format("in channel %d", c.channel + 1));
            return 1;
        }
    }
    if (c.channel == formats::kChannelCount) {
        if (auto rest = next_text(c))
            c.warn(*rest, "text after the eighth channel is ignored: a song has at most eight "
                          "channels");
    }
    check_loop_lengths(c);
    auto header = formats::make_spc_header(c.score_pos, c.channel_start);
    std::copy(header.begin(), header.end(), c.block.begin());
    c.progress.flush();
    return 0;
}

} // namespace scorewright
