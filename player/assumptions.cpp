/*
 * Reads, checks and prints the player's adjustable assumptions by name. One table holds the names
 * with their help texts, and set_assumption looks a name up there before set_one parses the value
 * into its field; assumptions_text walks the same table and has value_text turn each field back
 * into text. The table and the two name chains must therefore agree. Notes are handled as an
 * octave and a row from 0 (c) to 11 (b).
 */
#include "player/assumptions.h"

#include "formats/driver_byte_code.h"

#include <charconv>
#include <cstdio>
#include <tuple>

namespace player {

namespace {

constexpr int kLargestTempo = 255;
constexpr int kLargestRegister = 127;
constexpr int kLargestByte = 255;
constexpr int kLargestOctave = 9;

struct Row {
    std::string_view name;
    std::string_view takes; // what a refused value should have been
    std::string_view means;
};

// The order here is the order in which names are listed and printed. A new row also needs its own
// branch in set_one and in value_text, because both treat a name they do not recognise as gain.
const Row kRows[] = {
    {"tempo", "N or N/D, each from 1 to 1000", "t X is X * tempo quarter notes a minute"},
    {"first_tempo", "a number from 1 to 255", "the tempo before the first t"},
    {"octave_step", "up or down", "which way > steps the octave (< the other way)"},
    {"first_octave", "a number from 0 to 9", "the octave before the first o"},
    {"reference_note", "a note such as o4c or o3a+",
     "the note a sample plays at its pitch word; the others are equal-tempered from it"},
    {"volume_max", "a number from 1 to 255",
     "v X sets the voice's volume registers to X * 128 / (volume_max + 1)"},
    {"pan_max", "an even number from 2 to 254",
     "p 0 is left, p pan_max right, p pan_max/2 the centre (linear)"},
    {"first_pan", "a number from 0 to 255", "the pan before the first p"},
    {"main_volume", "a number from -128 to 127", "the DSP's main volume register"},
    {"gain", "a number from 0 to 255 (0x7F: full, direct)",
     "the GAIN byte of a sample whose ADSR word has its enable bit clear"},
};

// Parses a whole decimal or 0x number and gives nothing unless it lies from first to last, both
// included. from_chars does not take the 0x prefix itself, so it is cut off first: "0x7F" is read
// as "7F" in base 16 and gives 127.
std::optional<int> number(std::string_view text, int first, int last) {
    int value = 0, base = 10;
    if (text.starts_with("0x")) text.remove_prefix(2), base = 16;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Comparing end with the end of the text refuses trailing characters, so "12a" is no number. A
    // value too large for int comes back as an error and is refused too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < first ||
        value > last)
        return std::nullopt;
    return value;
}

bool set_tempo(Assumptions& a, std::string_view text) {
    constexpr int kLargest = 1000;
    auto slash = text.find('/');
    // Without a slash, npos makes substr take the whole text and the denominator becomes 1. "3/2"
    // gives 3 and 2, while "3/" is refused for its empty second part. Both parts are parsed before
    // either field is written, so a refused tempo changes nothing.
    auto num = number(text.substr(0, slash), 1, kLargest);
    auto den =
        slash == text.npos ? std::optional<int>(1) : number(text.substr(slash + 1), 1, kLargest);
    if (!num || !den) return false;
    a.tempo_num = *num;
    a.tempo_den = *den;
    return true;
}

// The field is written only when the number is accepted; otherwise it keeps its earlier value.
bool set_int(int& field, std::string_view text, int first, int last) {
    auto value = number(text, first, last);
    if (value) field = *value;
    return value.has_value();
}

// The caller has already matched name against kRows, so the chain does not report unknown names.
bool set_one(Assumptions& a, std::string_view name, std::string_view text) {
    if (name == "tempo") return set_tempo(a, text);
    if (name == "first_tempo") return set_int(a.first_tempo, text, 1, kLargestTempo);
    if (name == "octave_step") {
        if (text != "up" && text != "down") return false;
        a.octave_step = text == "up" ? OctaveStep::greater_up : OctaveStep::greater_down;
        return true;
    }
    if (name == "first_octave") return set_int(a.first_octave, text, 0, kLargestOctave);
    if (name == "reference_note") {
        auto note = parse_note_name(text);
        if (note) std::tie(a.reference_octave, a.reference_row) = *note;
        return note.has_value();
    }
    if (name == "volume_max") return set_int(a.volume_max, text, 1, kLargestByte);
    if (name == "pan_max")
        return set_int(a.pan_max, text, 2, kLargestByte - 1) && a.pan_max % 2 == 0;
    if (name == "first_pan") return set_int(a.first_pan, text, 0, kLargestByte);
    if (name == "main_volume")
        return set_int(a.main_volume, text, -kLargestRegister - 1, kLargestRegister);
    // What remains is gain. It goes through an int because set_int needs one, and the range check
    // ensures the value fits the byte.
    int gain = 0;
    if (!set_int(gain, text, 0, kLargestByte)) return false;
    a.gain = static_cast<std::uint8_t>(gain);
    return true;
}

// Writes a value in a form that set_one accepts once the quotes are taken off. Text values are
// quoted and numbers stand bare; a tempo of 3/1 prints as "3" and one of 3/2 as "3/2".
std::string value_text(const Assumptions& a, std::string_view name) {
    auto quoted = [](std::string text) { return "\"" + text + "\""; };
    if (name == "tempo")
        return quoted(std::to_string(a.tempo_num) +
                      (a.tempo_den == 1 ? "" : "/" + std::to_string(a.tempo_den)));
    if (name == "first_tempo") return std::to_string(a.first_tempo);
    if (name == "octave_step")
        return quoted(a.octave_step == OctaveStep::greater_up ? "up" : "down");
    if (name == "first_octave") return std::to_string(a.first_octave);
    if (name == "reference_note")
        return quoted("o" + std::to_string(a.reference_octave) +
                      std::string(formats::kNoteRows[a.reference_row]));
    if (name == "volume_max") return std::to_string(a.volume_max);
    if (name == "pan_max") return std::to_string(a.pan_max);
    if (name == "first_pan") return std::to_string(a.first_pan);
    if (name == "main_volume") return std::to_string(a.main_volume);
    // Two hex digits hold any byte, so the text takes four characters and its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", a.gain);
    return text;
}

} // namespace

// Carries over just the settings that SequenceOptions is given here. The starting volume is
// volume_max, so a song begins at full volume until a v changes it. The tempo, reference note,
// pan_max, main volume and gain are not passed on this way.
SequenceOptions Assumptions::sequence_options(int loops) const {
    SequenceOptions options;
    options.loops = loops;
    options.octave_step = octave_step;
    options.initial_octave = first_octave;
    options.initial_volume = volume_max;
    options.initial_pan = first_pan;
    return options;
}

// The views point at string literals, so they stay valid after the call.
std::vector<std::string_view> assumption_names() {
    std::vector<std::string_view> names;
    for (const Row& row : kRows) names.push_back(row.name);
    return names;
}

io::Expected<void> set_assumption(Assumptions& a, std::string_view name, std::string_view text) {
    for (const Row& row : kRows) {
        if (row.name != name) continue;
        if (set_one(a, name, text)) return {};
        // The refusal quotes the row's takes text, so that text has to match the range checked in
        // set_one.
        return io::refusal(io::Cause::command_line,
                           "invalid value '" + std::string(text) + "' for " + std::string(name) +
                               ": " + std::string(row.takes),
                           io::Stream::err);
    }
    return io::refusal(io::Cause::command_line,
                       "no assumption is named '" + std::string(name) + "'", io::Stream::err);
}

std::string assumptions_text(const Assumptions& a) {
    std::string text = "[play]\n";
    for (const Row& row : kRows)
        text += std::string(row.name) + " = " + value_text(a, row.name) + "  # " +
                std::string(row.means) + "\n";
    return text;
}

// note-name = "o" digit letter [ "+" | "#" | "-" ]
std::optional<std::pair<int, int>> parse_note_name(std::string_view text) {
    // Rows count from c, not from a, so a is 9 and b is 11; the gaps in the numbers are the
    // sharps.
    static constexpr int kLetterRows[] = {9, 11, 0, 2, 4, 5, 7}; // a..g
    if (text.size() < 3 || text.size() > 4 || text[0] != 'o' || text[1] < '0' || text[1] > '9' ||
        text[2] < 'a' || text[2] > 'g')
        return std::nullopt;
    int octave = text[1] - '0', row = kLetterRows[text[2] - 'a'];
    if (text.size() == 4) {
        if (text[3] == '+' || text[3] == '#')
            ++row;
        else if (text[3] == '-')
            --row;
        else
            return std::nullopt;
    }
    // An accidental can cross into the next octave: "o4c-" gives row -1, which becomes row 11 of
    // octave 3, and "o3b+" gives row 12, which becomes row 0 of octave 4. The octave is checked
    // after this step, so "o0c-" and "o9b+" are refused.
    if (row < 0) row += 12, --octave;
    if (row > 11) row -= 12, ++octave;
    if (octave < 0 || octave > kLargestOctave) return std::nullopt;
    return std::pair{octave, row};
}

} // namespace player
