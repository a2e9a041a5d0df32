// Loop blocks: "[" n ... ["|" ...] "]" or "/:" n ... ["/" ...] ":/". The exit jumps past the
// block's end, which is not known when the exit is written, so its position is patched in.
#include "score/compiler.h"

#include "formats/bytes.h"
#include "formats/driver_byte_code.h"
#include "io/text_format.h"

#include <array>

namespace score {

namespace {

using formats::kLoopBegin;
using formats::kLoopEnd;
using formats::kLoopExit;
constexpr std::uint32_t kMostPasses = 256;  // the byte holds the count less one
constexpr std::int32_t kDefaultRepeats = 1; // the stored count, n - 1, without a count: 2 passes

struct LoopForm {
    TokenKind exit;
    TokenKind end;
};
struct Form {
    char opener; // as parse_score hands it over
    LoopForm tokens;
};
constexpr auto kForms = [] {
    std::array<Form, std::size(formats::kLoopForms)> forms{};
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const auto& form = formats::kLoopForms[i];
        forms[i] = {form.opener[0], {kind_of(form.exit), kind_of(form.end)}};
    }
    return forms;
}();

// The form whose opener begins with this character; the last one for any other.
LoopForm form_of(char opener) {
    for (const auto& form : kForms)
        if (form.opener == opener) return form.tokens;
    return kForms.back().tokens;
}

// The block in progress at one level of nesting.
struct Loop {
    LoopForm form;
    std::int32_t repeats = kDefaultRepeats; // n - 1
    std::int32_t exit_field = 0;            // position of the exit's forward field; 0: no exit
    std::int32_t start_ticks = 0;
    std::int64_t start_played = 0; // the channel's played ticks when the block began
    std::int64_t exit_played = -1; // and at its exit; -1: no exit
    SourcePos opener{};            // where the opening token stands
};

// body: { command } up to ";", the end token or (when allowed) the exit token.
Outcome parse_body(Compiler& c, const Loop& loop, bool exit_allowed) {
    for (;;) {
        if (next_token(c) != Scan::token || c.token_is(TokenKind::semicolon) ||
            c.token_is(loop.form.end))
            return Outcome::ok;
        if (exit_allowed && c.token_is(loop.form.exit)) return Outcome::ok;
        if (parse_score(c) != Outcome::ok) return Outcome::syntax_error;
    }
}

// count: [number]; the token after the opener is current, and is the body's first command
// when it is no count.
void begin(Compiler& c, Loop& loop) {
    if (c.token_is_number()) {
        loop.repeats = static_cast<std::int32_t>(c.token_value - 1);
        if (c.token_value == 0 || c.token_value > kMostPasses)
            c.warn(c.token_pos(), io::format("a loop count of %u does not fit its byte (1 to 256 "
                                             "passes): the block plays %u times",
                                             c.token_value, std::uint8_t(loop.repeats) + 1u));
    } else {
        push_back_token(c);
    }
    c.emit(kLoopBegin);
    c.emit(static_cast<std::uint8_t>(loop.repeats));
    c.say("Begin loop at ", c.channel_length[c.channel], " ");
}

void write_exit(Compiler& c, Loop& loop) {
    c.emit(kLoopExit);
    c.emit(static_cast<std::uint8_t>(loop.repeats + 1u));
    loop.exit_field = c.score_pos;
    c.emit(0); // forward position, patched at the block's end
    c.emit(0);
}

// Nested blocks multiply their passes: 64 levels of 256 passes are far beyond 64 bits. A count
// that large plays for ever as far as the drift check can tell, so it stops growing here.
constexpr std::int64_t kPlayedCeiling = std::int64_t{1} << 60;

// a * b + c, no larger than the ceiling; a, b and c are not negative
std::int64_t capped(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product) || product > kPlayedCeiling - c)
        return kPlayedCeiling;
    return product + c;
}

// Every pass plays the body up to the exit; all but the last play the rest too.
void count_played(Compiler& c, const Loop& loop) {
    std::int64_t passes = std::uint8_t(loop.repeats) + 1;
    std::int64_t& played = c.played_ticks[c.channel];
    std::int64_t exit = loop.exit_played < 0 ? played : loop.exit_played;
    std::int64_t rest = capped(played - exit, passes - 1, loop.start_played);
    played = capped(exit - loop.start_played, passes, rest);
}

void end(Compiler& c, const Loop& loop) {
    c.emit(kLoopEnd);
    if (loop.exit_field != 0) {
        formats::store_u16le(&c.block[loop.exit_field], static_cast<std::uint32_t>(c.score_pos));
        c.exit_fields.push_back(loop.exit_field);
    }
    // ticks = start + (ticks - start) * (1 + repeats): n passes in all, exit or not
    auto& ticks = c.channel_length[c.channel];
    auto body = static_cast<std::uint32_t>(ticks) - static_cast<std::uint32_t>(loop.start_ticks);
    ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks) +
                                      body * static_cast<std::uint32_t>(loop.repeats));
    count_played(c, loop);
    c.say("End loop at ", ticks, " ");
}

Outcome parse_block(Compiler& c, Loop& loop) {
    if (next_token(c) != Scan::token) return Outcome::syntax_error;
    begin(c, loop);
    if (parse_body(c, loop, true) != Outcome::ok) return Outcome::syntax_error;
    if (c.token_is(loop.form.exit)) {
        loop.exit_played = c.played_ticks[c.channel];
        write_exit(c, loop);
        if (parse_body(c, loop, false) != Outcome::ok) return Outcome::syntax_error;
    }
    if (!c.token_is(loop.form.end)) {
        c.unclosed_loop = loop.opener;
        return Outcome::syntax_error;
    }
    end(c, loop);
    return Outcome::ok;
}

} // namespace

// loop: opener [count] body [exit body] end
Outcome parse_loop(Compiler& c, char opener) {
    if (c.loop_depth == formats::kMaxLoopDepth) return refuse(c, Fault::loop_too_deep);
    Loop loop{form_of(opener)};
    loop.start_ticks = c.channel_length[c.channel];
    loop.start_played = c.played_ticks[c.channel];
    loop.opener = c.token_pos();
    ++c.loop_depth;
    Outcome result = parse_block(c, loop);
    --c.loop_depth;
    return result;
}

} // namespace score
