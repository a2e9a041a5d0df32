// One command of a channel: a note, tie or rest (one byte that carries pitch and length), a
// control command (an opcode and up to three argument bytes), a loop block or the loop point.
// Every command reads and checks all of its tokens before it emits its first byte.
#include "score/compiler.h"

#include "formats/driver_byte_code.h"
#include "io/text_format.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace score {

namespace {

// ---- Notes, ties and rests ------------------------------------------------------------

using formats::Duration;
using formats::kDurations;
using formats::kTieRow;
constexpr int kSemitone = 1; // one row

// kDurationOf[dotted][length]: the index into kDurations, or -1 for no such duration.
constexpr auto kDurationOf = [] {
    std::array<std::array<std::int8_t, formats::kLongestLength + 1>, 2> table{};
    for (auto& row : table) row.fill(-1);
    for (std::size_t i = 0; i < std::size(kDurations); ++i)
        table[kDurations[i].dotted][kDurations[i].length] = std::int8_t(i);
    return table;
}();

const Duration* find_duration(std::int32_t length, bool dotted) {
    if (length < 0 || length > formats::kLongestLength) return nullptr;
    int index = kDurationOf[dotted][length];
    return index < 0 ? nullptr : &kDurations[index];
}

// "1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48 or 64": every length a note takes.
std::string length_list() {
    std::string list;
    for (const Duration& d : kDurations) {
        if (d.dotted) continue;
        if (!list.empty()) list += d.length == formats::kLongestLength ? " or " : ", ";
        list += std::to_string(d.length);
    }
    return list;
}

// What the language takes where an accidental cannot stand.
std::string accidental_hint(int row, int shift) {
    if (row >= kTieRow) return "a tie or rest takes no accidental ('+', '#' or '-')";
    if (shift < 0) return "c has no flat here: write b an octave lower ('< b >')";
    return "b has no sharp here: write c an octave higher ('> c <')";
}

// accidental: ["+" | "#" | "-"]; the row shift, or nullopt when the note cannot take it.
// c flat would fall below the note rows onto opcodes, b sharp onto the tie's row.
std::optional<int> read_accidental(Compiler& c, int row) {
    int shift = (c.token_is(TokenKind::plus) || c.token_is(TokenKind::hash)) ? kSemitone
                : c.token_is(TokenKind::minus)                               ? -kSemitone
                                                                             : 0;
    if (shift == 0) return 0;
    if (row >= kTieRow || row + shift < 0 || row + shift >= kTieRow) {
        c.hint = accidental_hint(row, shift);
        return std::nullopt;
    }
    if (next_token(c) != Scan::token) return std::nullopt;
    return shift;
}

// length: [number ["."]]; the duration, or nullptr on a syntax error.
const Duration* read_length(Compiler& c) {
    if (!c.token_is_number()) {
        push_back_token(c);
        return find_duration(formats::kDefaultLength, false);
    }
    std::int32_t length = c.token_number();
    if (find_duration(length, false) == nullptr) {
        c.hint = "a note's length is " + length_list() + "; 4 and 8 may be dotted";
        return nullptr;
    }
    if (next_token(c) != Scan::token) return nullptr;
    bool dotted = c.token_is(TokenKind::dot);
    if (!dotted) push_back_token(c);
    const Duration* duration = find_duration(length, dotted);
    if (duration == nullptr)
        c.hint = io::format("only 4 and 8 may be dotted (4. and 8.), not %d", int(length));
    return duration;
}

// In drum mode a note plays its slot of the drum set record; a slot no #DRUM set holds zeros.
void check_drum_slot(Compiler& c, int slot, SourcePos at) {
    if (c.drum_set[std::size_t(slot)]) return;
    c.warn(at, io::format("drum note '%s' is played, but no #DRUM sets its slot",
                          std::string(formats::kNoteRows[slot]).c_str()));
}

// note: letter [accidental] [length]
Outcome parse_note(Compiler& c, int row) {
    SourcePos at = c.token_pos();
    if (next_token(c) != Scan::token) return Outcome::syntax_error;
    auto shift = read_accidental(c, row);
    if (!shift) return Outcome::syntax_error;
    const Duration* duration = read_length(c);
    if (duration == nullptr) return Outcome::syntax_error;
    if (c.drum_mode && row + *shift < kTieRow) check_drum_slot(c, row + *shift, at);
    auto& ticks = c.channel_length[c.channel];
    ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks) + duration->ticks);
    c.played_ticks[c.channel] += duration->ticks;
    c.emit(formats::note_byte(row + *shift, int(duration - kDurations)));
    return Outcome::ok;
}

// ---- Control commands -----------------------------------------------------------------

// What parse_score does with a token: a command of the driver table, a note, or nothing.
enum class Role : std::uint8_t { unhandled, note, command };
using formats::Shape;

// The arguments a command read: count, and the bytes to write after its opcode.
struct Arguments {
    Outcome status = Outcome::ok;
    int count = 0;
    std::uint8_t bytes[formats::kMostArguments] = {};
    std::int32_t values[formats::kMostArguments] = {}; // as the score wrote them, for warnings
    SourcePos places[formats::kMostArguments] = {};

    bool add(const Argument& a) {
        if (a.status != Outcome::ok) status = Outcome::syntax_error;
        if (status != Outcome::ok || !a.present) return false;
        values[count] = a.value;
        places[count] = a.pos;
        bytes[count++] = a.byte();
        return true;
    }
    Arguments& fail() {
        status = Outcome::syntax_error;
        return *this;
    }
};

Argument required(Compiler& c) {
    return read_signed_argument(c, ArgumentMode::required);
}
Argument optional(Compiler& c) {
    return read_signed_argument(c, ArgumentMode::optional);
}

// What stands where a comma may: a comma, another token, or no token (the text ended or held
// an illegal character there).
enum class Comma { found, other, no_token };

// Something else is given back only where the comma was optional: where it was required,
// that token is the culprit to report.
Comma read_comma(Compiler& c, bool required) {
    if (next_token(c) != Scan::token) return Comma::no_token;
    if (c.token_is(TokenKind::comma)) return Comma::found;
    if (!required) push_back_token(c);
    return Comma::other;
}

// ["," Y ["," Z]] after X, up to `most` arguments in all; the first comma may be required.
Arguments& read_more(Compiler& c, Arguments& args, int most, bool comma_required) {
    while (args.status == Outcome::ok && args.count < most) {
        Comma comma = read_comma(c, comma_required);
        if (comma == Comma::no_token || (comma == Comma::other && comma_required))
            return args.fail();
        if (comma == Comma::other) return args;
        args.add(required(c));
        comma_required = false;
    }
    return args;
}

Arguments read_arguments(Compiler& c, Shape shape) {
    Arguments args;
    switch (shape) {
    case Shape::none:
        return args;
    case Shape::one:
        args.add(required(c));
        return args;
    case Shape::key:
        if (!args.add(optional(c)) && args.status == Outcome::ok) args.bytes[args.count++] = 0;
        return args;
    case Shape::digits:
        if (next_token(c) != Scan::token) return args.fail();
        if (c.token_is_number()) {
            warn_if_cut(c, c.token_pos(), false);
            args.bytes[args.count++] = static_cast<std::uint8_t>(c.token_value);
        } else {
            push_back_token(c);
        }
        return args;
    case Shape::volume:
        return args.add(optional(c)) ? read_more(c, args, 3, false) : args;
    case Shape::pan:
        return args.add(optional(c)) ? read_more(c, args, 2, false) : args;
    case Shape::modulation:
        return args.add(optional(c)) ? read_more(c, args, 3, true) : args;
    case Shape::one_or_two:
        return args.add(required(c)) ? read_more(c, args, 2, false) : args;
    case Shape::pan_fade:
        for (int i = 0; i < 2 && args.status == Outcome::ok; ++i)
            if (read_comma(c, true) != Comma::found || !args.add(required(c))) args.fail();
        return args;
    case Shape::loop:
    case Shape::loop_point:
        break;
    }
    return args.fail();
}

// What parse_score does with each kind of token, from the driver table's commands and note
// rows, indexed by the token's kind.
struct Dispatch {
    Role role = Role::unhandled;
    const formats::Command* command = nullptr;
    int row = 0; // a note's row
};

constexpr auto kDispatch = [] {
    std::array<Dispatch, kTokenKindCount> table{};
    for (const auto& command : formats::kCommands)
        table[index_of(kind_of(command.token))] = {Role::command, &command};
    for (int row = 0; row < formats::kNoteRowCount; ++row)
        if (formats::kNoteRows[row].size() == 1)
            table[index_of(kind_of(formats::kNoteRows[row]))] = {Role::note, nullptr, row};
    return table;
}();
static_assert(kDispatch[index_of(TokenKind::none)].role == Role::unhandled);

// The tokens whose commands the warnings follow.
constexpr TokenKind kDrumModeOn = kind_of("%d1");
constexpr TokenKind kDrumModeOff[] = {kind_of("%d0"), kind_of("%d")};
constexpr TokenKind kOctave = kind_of("o");
constexpr TokenKind kInstrument = kind_of("@");

// The octaves the notes' rows are taken to span; an "o" outside them leaves the rows.
constexpr std::int32_t kLowestOctave = 0;
constexpr std::int32_t kHighestOctave = 7;

// What a command's arguments set, checked against what the score and its header give it.
void check_command(Compiler& c, TokenKind kind, const Arguments& args) {
    if (kind == kDrumModeOn) c.drum_mode = true;
    if (kind == kDrumModeOff[0] || kind == kDrumModeOff[1]) c.drum_mode = false;
    if (args.count == 0) return;
    std::int32_t value = args.values[0];
    if (kind == kOctave && (value < kLowestOctave || value > kHighestOctave))
        c.warn(args.places[0], io::format("octave %d leaves the note rows (octaves %d to %d)",
                                          value, kLowestOctave, kHighestOctave));
    if (kind != kInstrument) return;
    if (value < formats::kFirstInstrumentId || value > formats::kLastInstrumentId) {
        c.warn(args.places[0],
               io::format("instrument %d has no slot in the instrument table "
                          "(ids %d to %d)",
                          value, formats::kFirstInstrumentId, formats::kLastInstrumentId));
    } else if (!c.wave_set[std::size_t(value - formats::kFirstInstrumentId)]) {
        c.warn(args.places[0],
               io::format("instrument %d is used, but no #WAVE sets its sample", value));
    }
}

Outcome parse_command(Compiler& c, const formats::Command& command) {
    TokenKind kind = c.token_kind;
    Arguments args = read_arguments(c, command.shape);
    if (args.status != Outcome::ok) return Outcome::syntax_error;
    check_command(c, kind, args);
    c.emit(command.op[args.count]);
    for (int i = 0; i < args.count; ++i) c.emit(args.bytes[i]);
    return Outcome::ok;
}

// loop point: "$"; the channel's closing jump returns to the command after it.
Outcome parse_loop_point(Compiler& c) {
    c.channel_loop[c.channel] = c.score_pos;
    c.loop_ticks[c.channel] = c.played_ticks[c.channel];
    c.loop_pos[c.channel] = c.token_pos();
    c.say("Channel loop at ", c.channel_length[c.channel], " ");
    return Outcome::ok;
}

} // namespace

std::vector<std::string_view> command_tokens() {
    std::vector<std::string_view> tokens;
    for (const auto& command : formats::kCommands) tokens.push_back(command.token);
    return tokens;
}

// command: note | tie | rest | control command | loop | "$"
Outcome parse_score(Compiler& c) {
    const Dispatch& d = kDispatch[index_of(c.token_kind)];
    if (d.role == Role::note) return parse_note(c, d.row);
    if (d.role == Role::unhandled) {
        // Other MML dialects set a default length with l; here every note carries its own.
        if (c.token_is(TokenKind::l))
            c.hint = "there is no default length: a note without one is a quarter (4); write "
                     "each note's length after it (c8)";
        return refuse(c, Fault::unhandled_command);
    }
    switch (d.command->shape) {
    case Shape::loop_point:
        return parse_loop_point(c);
    case Shape::loop:
        return parse_loop(c, d.command->token[0]);
    default:
        return parse_command(c, *d.command);
    }
}

} // namespace score
