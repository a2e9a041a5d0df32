// Channels: up to eight, back to back, each closed by an end byte or by a jump to its loop
// point; and the compile of a whole song, header section first.
#include "scorewright/compiler.h"

#include "formats/bytes.h"

namespace scorewright {

namespace {

constexpr std::uint8_t kChannelEnd = 0xEB;
constexpr std::uint8_t kChannelJump = 0xF6;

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

} // namespace

// channel: { command } ";"
int parse_channel(Compiler& c) {
    int result = next_token(c);
    if (result == kEndOfText) return kToken;
    if (result == kIllegal) return kSyntaxError;
    push_back_token(c);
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
        return 1;
    }
    while (c.channel < formats::kChannelCount && !c.token_is(TokenKind::end)) {
        if (parse_channel(c) != kToken) {
            c.print("\nSyntax error at line %d, col %d: '%s' while parsing channel %d.\n", c.line,
                    c.col - c.token_len, c.token_buf, c.channel + 1);
            return 1;
        }
    }
    auto header = formats::make_spc_header(c.score_pos, c.channel_start);
    std::copy(header.begin(), header.end(), c.block.begin());
    c.progress.flush();
    return 0;
}

} // namespace scorewright
