/*
 * Turns option text into typed values: the grid is matched whole, the other forms are cut at their
 * separators and each piece is read within a range. Sources go through one reader, whether in a
 * list or left of a map's equals sign. A single bad piece fails the whole option with nullopt, so
 * a caller never gets half a list.
 */
#include "midi_import/import_options.h"

#include "midi_import/midi_file.h"

#include <charconv>

namespace midi_import {

namespace {

// number := digit+ within [low, high]
std::optional<int> read_number(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, as in "12x", where from_chars stops at the x without an
    // error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// Gives one part more than there are separators, empty ones included: "1,,2" becomes "1", "" and
// "2", and the empty part then fails in read_number. There is thus always a parts[0]. The parts
// are views into text.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t cut = text.find(at);
        parts.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        text.remove_prefix(cut + 1);
    }
}

constexpr int kMaxTrackNumber = 65535;

std::optional<Source> read_source(std::string_view text) {
    auto parts = split(text, ':');
    if (parts.size() > 2) return std::nullopt;
    auto track = read_number(parts[0], 1, kMaxTrackNumber);
    if (!track) return std::nullopt;
    Source s{*track, std::nullopt};
    if (parts.size() == 2) {
        auto channel = read_number(parts[1], 1, kMidiChannels);
        if (!channel) return std::nullopt;
        // "3:10" is track 3 and channel 9: the text counts MIDI channels from 1, Source from 0.
        s.channel = *channel - 1;
    }
    return s;
}

} // namespace

std::optional<Grid> read_grid(std::string_view text) {
    if (text == "64") return Grid::straight;
    if (text == "48") return Grid::triplet;
    if (text == "both") return Grid::both;
    return std::nullopt;
}

std::optional<std::vector<Source>> read_sources(std::string_view text) {
    std::vector<Source> out;
    for (std::string_view part : split(text, ',')) {
        auto s = read_source(part);
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

std::optional<std::vector<Placement>> read_map(std::string_view text) {
    std::vector<Placement> out;
    for (std::string_view part : split(text, ',')) {
        auto sides = split(part, '=');
        if (sides.size() != 2) return std::nullopt;
        auto s = read_source(sides[0]);
        auto channel = read_number(sides[1], 1, 8);
        if (!s || !channel) return std::nullopt;
        out.push_back({*s, *channel});
    }
    return out;
}

std::optional<InstrumentChoice> read_instrument(std::string_view text) {
    auto sides = split(text, '=');
    if (sides.size() != 2) return std::nullopt;
    auto target = split(sides[1], ':');
    if (target.size() != 2) return std::nullopt;
    // Drums take 128, which no number can name here, since numbers stop at 127.
    std::optional<int> program =
        sides[0] == "drums" ? std::optional<int>(kDrumProgram) : read_number(sides[0], 0, 127);
    auto slot = read_number(target[0], kFirstSlot, kLastSlot);
    auto sample = read_number(target[1], 0, kMaxSample);
    if (!program || !slot || !sample) return std::nullopt;
    return InstrumentChoice{*program, *slot, *sample};
}

} // namespace midi_import
