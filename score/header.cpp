// Header directives: "#WAVE" names an instrument's sample, "#DRUM" sets one note's three drum
// values. Each directive is checked whole before its bytes are recorded.
#include "score/compiler.h"

#include "io/text_format.h"

#include "formats/driver_byte_code.h"

#include <array>
#include <optional>

namespace score {

namespace {

constexpr int kMaxSampleNumber = 255;
constexpr int kDrumValueCount = 3;

// The drum set record's slots, one per note of the octave: a letter's slot is its row, and
// a sharp (the row after it, when that is named for the letter) the next slot.
struct DrumNote {
    TokenKind letter = TokenKind::none;
    int slot = 0;
    bool has_sharp = false;
};
constexpr auto kDrumNotes = [] {
    std::array<DrumNote, formats::kDrumSlotCount> notes{};
    std::size_t count = 0;
    for (int row = 0; row < formats::kDrumSlotCount; ++row) {
        std::string_view name = formats::kNoteRows[row];
        if (name.size() != 1) continue;
        std::string_view next =
            row + 1 < formats::kDrumSlotCount ? formats::kNoteRows[row + 1] : "";
        notes[count++] = {kind_of(name), row, next.size() == 2 && next[0] == name[0]};
    }
    return notes;
}();

bool expect(Compiler& c, TokenKind kind) {
    return next_token(c) == Scan::token && c.token_is(kind);
}

// A plain number token, no sign, within [low, high]; nothing when anything else stands there.
std::optional<int> read_unsigned(Compiler& c, int low, int high) {
    if (next_token(c) != Scan::token || !c.token_is_number()) return std::nullopt;
    std::int32_t value = c.token_number();
    return (value >= low && value <= high) ? std::optional<int>(value) : std::nullopt;
}

void record(Compiler& c, Record which, int offset, const std::uint8_t* bytes, int size) {
    RecordWrite write{which, offset, size, {}};
    std::uint8_t* target =
        which == Record::instrument ? c.instrument_record.data() : c.drum_record.data();
    for (int i = 0; i < size; ++i) write.bytes[i] = target[offset + i] = bytes[i];
    c.record_writes.push_back(write);
}

// wave: "#WAVE" id "," sample ";"
Outcome parse_wave(Compiler& c) {
    auto id = read_unsigned(c, formats::kFirstInstrumentId, formats::kLastInstrumentId);
    if (!id && c.token_is_number())
        c.complaint =
            io::format("'%s' is no instrument slot: #WAVE takes the slots %d to %d", c.token_buf,
                       formats::kFirstInstrumentId, formats::kLastInstrumentId);
    if (!id || !expect(c, TokenKind::comma)) return Outcome::syntax_error;
    auto sample = read_unsigned(c, 0, kMaxSampleNumber);
    SourcePos sample_at = c.token_pos();
    if (!sample || !expect(c, TokenKind::semicolon)) return Outcome::syntax_error;
    if (c.sample_count > 0 && *sample > c.sample_count)
        c.warn(sample_at,
               io::format("#WAVE names sample %d (%02X), but the image has %d samples "
                          "(01 to %02X)",
                          *sample, unsigned(*sample), c.sample_count, unsigned(c.sample_count)));
    const std::uint8_t slot[2] = {static_cast<std::uint8_t>(*sample), 0};
    record(c, Record::instrument, formats::instrument_slot_offset(*id), slot, 2);
    c.wave_set[std::size_t(*id - formats::kFirstInstrumentId)] = true;
    return Outcome::ok;
}

// note: ("c" | "d" | "f" | "g" | "a") ["+"] | "e" | "b"; the slot, or nothing.
std::optional<int> read_drum_note(Compiler& c) {
    if (next_token(c) != Scan::token) return std::nullopt;
    for (const auto& note : kDrumNotes) {
        if (note.letter == TokenKind::none || !c.token_is(note.letter)) continue;
        if (!note.has_sharp) return note.slot;
        if (next_token(c) != Scan::token) return std::nullopt;
        if (c.token_is(TokenKind::plus)) return note.slot + 1;
        push_back_token(c);
        return note.slot;
    }
    return std::nullopt;
}

// drum: "#DRUM" note "," value "," value "," value ";"
Outcome parse_drum(Compiler& c) {
    auto slot = read_drum_note(c);
    if (!slot) return Outcome::syntax_error;
    std::uint8_t values[kDrumValueCount];
    for (auto& value : values) {
        if (!expect(c, TokenKind::comma)) return Outcome::syntax_error;
        Argument argument = read_signed_argument(c, ArgumentMode::required);
        if (argument.status != Outcome::ok) return Outcome::syntax_error;
        value = argument.byte();
    }
    if (!expect(c, TokenKind::semicolon)) return Outcome::syntax_error;
    record(c, Record::drum, formats::drum_slot_offset(*slot), values, kDrumValueCount);
    c.drum_set[std::size_t(*slot)] = true;
    return Outcome::ok;
}

} // namespace

// header: { wave | drum }, up to the first other token; a score without one has no channel.
Outcome parse_header(Compiler& c) {
    for (;;) {
        Scan result = next_token(c);
        if (result == Scan::token && c.token_is(TokenKind::wave)) {
            if (parse_wave(c) != Outcome::ok) return Outcome::syntax_error;
        } else if (result == Scan::token && c.token_is(TokenKind::drum)) {
            if (parse_drum(c) != Outcome::ok) return Outcome::syntax_error;
        } else {
            push_back_token(c);
            return result == Scan::token ? Outcome::ok : Outcome::syntax_error;
        }
    }
}

} // namespace score
