// Channels: up to eight, back to back, each closed by an end byte or by a jump to its loop
// point; the compile of a whole song, header section first; and the song handed on.
#include "score/compiler.h"

#include "formats/bytes.h"
#include "formats/driver_byte_code.h"
#include "io/text_format.h"

namespace score {

namespace {

using formats::kChannelEnd;
using formats::kChannelJump;
constexpr int kFailedCompile = 1; // compile_song's result after a syntax error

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
        std::int64_t ticks = c.played_ticks[i] - c.loop_ticks[i];
        if (first < 0) {
            first = i;
            continue;
        }
        std::int64_t first_ticks = c.played_ticks[first] - c.loop_ticks[first];
        if (ticks != first_ticks)
            c.warn(c.loop_pos[i], io::format("channel %d loops over %lld ticks from its '$', "
                                             "channel %d over %lld: the channels drift out of "
                                             "step",
                                             i + 1, static_cast<long long>(ticks), first + 1,
                                             static_cast<long long>(first_ticks)));
    }
}

} // namespace

// channel: { command } ";"
Outcome parse_channel(Compiler& c) {
    Scan first = next_token(c);
    if (first == Scan::end_of_text) return Outcome::ok;
    if (first == Scan::illegal) return Outcome::syntax_error;
    push_back_token(c);
    c.drum_mode = false;
    c.say("\nParsing channel ", c.channel + 1, "...\n");
    c.channel_start[c.channel] = c.score_pos;
    for (;;) {
        if (next_token(c) != Scan::token) return Outcome::syntax_error;
        if (c.token_is(TokenKind::semicolon)) break;
        if (parse_score(c) != Outcome::ok) return Outcome::syntax_error;
    }
    close_channel(c);
    return Outcome::ok;
}

// song: header { channel }
int compile_song(Compiler& c) {
    c.say("\nParsing header...\n");
    if (parse_header(c) != Outcome::ok) {
        refuse(c, Fault::in_header);
        return kFailedCompile;
    }
    while (c.channel < formats::kChannelCount && !c.token_is(TokenKind::end)) {
        if (parse_channel(c) != Outcome::ok) {
            refuse(c, Fault::in_channel);
            return kFailedCompile;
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

Song take_song(Compiler&& c) {
    Song song{.block = std::move(c.block),
              .instrument_record = c.instrument_record,
              .drum_record = c.drum_record,
              .record_writes = std::move(c.record_writes),
              .channels = {},
              .unclosed_comment = c.unclosed_comment};
    for (int i = 0; i < c.channel; ++i)
        song.channels.push_back({c.channel_start[i], c.channel_loop[i], c.channel_length[i]});
    return song;
}

} // namespace score
