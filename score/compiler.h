// The compiler's whole state for one run, and the parsers that share it: the tokenizer and
// the emitter. The song is built in memory: sequence bytes go into `block` at `score_pos`,
// header directives into the two records (and, in order, into `record_writes`), so that
// nothing reaches a file until the whole score has compiled; take_song then hands it on.
#pragma once

#include "score/compiled_song.h"
#include "score/message_buffer.h"
#include "score/token.h"

#include "formats/spc_layout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace score {

// What next_token found: a token, the end of the text, or an illegal character (told).
enum class Scan : std::uint8_t { token, end_of_text, illegal };

// How a parser, or the read of an argument, ended; the parsers pass a syntax error up.
enum class Outcome : std::uint8_t { ok, syntax_error };

// Every way a compile fails, each with its own message. The first four are told where they
// arise (and the syntax error they cause is passed up); a failure that reaches compile_song
// is then told as a syntax error in the header or in a channel.
enum class Fault : std::uint8_t {
    illegal_character, // at buf_pos
    token_too_long,    // at buf_pos
    unhandled_command, // the current token
    loop_too_deep,
    in_header,
    in_channel,
};

inline constexpr int kTokenBufSize = 256;
// NUL bytes kept behind the score text, so that the tokenizer may look a few characters ahead
// of any character of the text without a bounds test.
inline constexpr std::size_t kLookahead = 8;

enum class Severity { error, warning, note };

// What the compiler tells about a place in the score, beyond the program's own messages.
struct Diagnostic {
    Severity severity;
    SourcePos pos;
    std::string message;
};

// A number argument: present or not, and its value when present.
struct Argument {
    Outcome status = Outcome::ok;
    bool present = false;
    std::int32_t value = 0;
    SourcePos pos{}; // where the argument (its sign, if any) begins
    std::uint8_t byte() const { return static_cast<std::uint8_t>(value); }
};

enum class ArgumentMode { required, optional };

struct Compiler {
    // The score is copied, or taken over when handed in whole; a score string with room for
    // kLookahead more bytes keeps its storage (a large score costs a fresh copy otherwise).
    explicit Compiler(std::ostream& out, std::string_view score = {});
    Compiler(std::ostream& out, std::string&& score);
    Compiler(std::ostream& out, const char* score) : Compiler(out, std::string_view(score)) {}

    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    std::ostream& out;
    MessageBuffer progress; // the progress messages not yet handed to `out`

    // The score and the tokenizer's position in it.
    std::string buffer; // the score text; its first NUL (kLookahead NULs follow it) ends it
    std::int32_t mml_buffer_length = 0;
    std::int32_t buf_pos = 0;
    char token_buf[kTokenBufSize] = {};
    std::int32_t token_len = 0;
    TokenKind token_kind = TokenKind::none;
    std::uint32_t token_value = 0; // a number token's value, modulo 2^32 as strtoi reads it
    // A token given back keeps all but the first character of its text in token_buf, so that
    // reading it again only restores what push_back_token cleared.
    struct GivenBack {
        TokenKind kind = TokenKind::none; // none: nothing to restore
        char first = '\0';
        std::int32_t length = 0;
    } given_back;
    // Line and column of the next character (of the current token's first one once it is
    // given back, and of a comment's "{" while it is skipped). The column is kept as
    // buf_pos - column_origin, so that blanks and token characters need no counting.
    std::int32_t line = 1;
    std::int32_t col = 1;
    std::int32_t column_origin = -1;

    // The song being built.
    std::int32_t score_pos = formats::kSpcHeaderSize;
    std::int32_t channel = 0;
    formats::ChannelStarts channel_start{};
    std::array<std::int32_t, formats::kChannelCount> channel_loop{};
    std::array<std::int32_t, formats::kChannelCount> channel_length{};
    std::vector<std::uint8_t> block; // the SPC data block; its header is filled in last
    std::array<std::uint8_t, formats::kInstrumentRecordSize> instrument_record{};
    std::array<std::uint8_t, formats::kDrumRecordSize> drum_record{};
    std::vector<RecordWrite> record_writes; // the directives' bytes in score order
    int loop_depth = 0;
    std::vector<std::int32_t> exit_fields; // where each patched loop exit's position lies
    // Where the loop block that a syntax error left open, and a comment that the text ended
    // in, began: --verbose points there rather than only at where the compile gave up.
    std::optional<SourcePos> unclosed_loop;
    std::optional<SourcePos> unclosed_comment;

    bool quiet = false; // progress messages are dropped; the others still go out
    // The errors, warnings and notes in the order they were found, and the reason a fault
    // gave for the syntax error that follows it.
    std::vector<Diagnostic> diagnostics;
    std::string complaint;
    std::string hint; // a note after the error: what the language takes where it failed
    // What the warnings compare: the #WAVE ids and #DRUM slots the header set, whether a
    // channel is in drum mode, and the ticks and place of each channel's loop point.
    std::array<bool, formats::kInstrumentSlotCount> wave_set{};
    std::array<bool, formats::kDrumSlotCount> drum_set{};
    bool drum_mode = false;
    int sample_count = 0; // the samples of the image written into (-L); 0: not known
    // The ticks each channel plays, where channel_length counts a loop block's body in full
    // on every pass: the last pass here only up to the block's exit. loop_ticks: at its '$'.
    std::array<std::int64_t, formats::kChannelCount> played_ticks{};
    std::array<std::int64_t, formats::kChannelCount> loop_ticks{};
    std::array<SourcePos, formats::kChannelCount> loop_pos{};

    // The current token's text (for tests; the parsers test the kind).
    bool token_is(const char* text) const {
        const char* t = token_buf;
        while (*t != '\0' && *t == *text) ++t, ++text;
        return *t == *text;
    }
    bool token_is(TokenKind kind) const { return token_kind == kind; }
    // A number token: a digit run or a "0x" literal (a sign is a token of its own).
    bool token_is_number() const { return token_kind == TokenKind::number; }
    std::int32_t token_number() const { return static_cast<std::int32_t>(token_value); }

    // Where the current token begins (after a give-back, the token given back).
    SourcePos token_pos() const { return {line, col - token_len, buf_pos - token_len}; }
    void warn(SourcePos pos, std::string message) {
        diagnostics.push_back({Severity::warning, pos, std::move(message)});
    }

    void emit(std::uint8_t byte) {
        block.push_back(byte);
        ++score_pos;
    }
    // Any message: the progress gathered so far goes out first.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A progress message: text, or before + the value in decimal + after.
    void say(std::string_view text) {
        if (!quiet) progress.put(text);
    }
    void say(std::string_view before, std::int32_t value, std::string_view after) {
        if (!quiet) progress.put(before, value, after);
    }
};

// Tokenizer.
Scan next_token(Compiler& c);
void push_back_token(Compiler& c);
Argument read_signed_argument(Compiler& c, ArgumentMode mode);
// The current number token (after a "-" when negative) is written as its low 8 bits; when it
// does not fit them, as written, a warning says so.
void warn_if_cut(Compiler& c, SourcePos at, bool negative);

// Parsers.
Outcome parse_header(Compiler& c);
Outcome parse_channel(Compiler& c);
Outcome parse_score(Compiler& c);
Outcome parse_loop(Compiler& c, char opener);

// The compile's one error exit: tells the fault (its message on the output, its reason among
// the diagnostics) and gives the syntax error to pass up.
Outcome refuse(Compiler& c, Fault fault);

// Header and channels, with the syntax error messages: 0 when the song compiled, 1 after a
// syntax error. On 0 the block's header has been filled in.
int compile_song(Compiler& c);

// The song that compile_song built, moved out of the compiler, which is spent then.
Song take_song(Compiler&& c);

// The tokens of the command table, in its order (notes, ties and rests are not in it).
std::vector<std::string_view> command_tokens();

} // namespace score
