// The MIDI import on hostile files and on well-formed ones. Any bytes must be refused with a
// message or give a score that compiles without a warning, in bounded time and memory. A file
// built from the input whose notes all lie on the 64th-note grid must come back note for note
// (start, length, pitch) through the compiled song as the sequence player reads it, unless it is
// refused for more than eight voices at once.
//
// Input: a mode byte, then
// - mode bit 0 clear: the rest is the MIDI file; bits 1-2 pick the grid (64, 48, both);
// - mode bit 0 set: the rest, three bytes a note, makes a format 1 file of 48 pulses a
//   quarter note (a pulse is a third of a tick): the gap to the note before (0 to 7 64th
//   notes), the length (1 to 32 64th notes) and the key (24 to 107, the top bit the track).
#include "fuzz/fuzz_support.h"

#include "midi_import/import.h"
#include "player/assumptions.h"
#include "player/midi_out.h"
#include "player/sequence.h"
#include "score/compiler.h"
#include "tests/support/midi_bytes.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

using Bytes = support::MidiBytes;
using Event = support::MidiEvent;
using support::put_be;
using support::track_chunk;
using Pitched = std::tuple<std::int64_t, std::int64_t, int>;

constexpr int kPpqn = 48;
constexpr int kStep = 3; // pulses to a 64th note at 48 a quarter

// The notes of the input as a file, and the notes it holds, in units.
std::pair<Bytes, std::vector<Pitched>> built_file(const std::uint8_t* data, std::size_t size) {
    std::array<std::vector<Event>, 2> tracks;
    std::array<std::array<std::int64_t, 128>, 2> key_free{}; // a key sounds once at a time
    std::vector<Pitched> notes;
    std::int64_t start = 0;
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        start += (data[i] % 8) * kStep;
        std::int64_t length = (data[i + 1] % 32 + 1) * kStep;
        int t = data[i + 2] >> 7;
        int key = 24 + (data[i + 2] & 0x7F) % 84;
        if (key_free[t][key] > start) continue;
        key_free[t][key] = start + length;
        tracks[t].push_back({start, 1, {0x90, static_cast<std::uint8_t>(key), 100}});
        tracks[t].push_back({start + length, 0, {0x80, static_cast<std::uint8_t>(key), 0}});
        notes.emplace_back(start, length, key); // a unit is a pulse here
    }
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2};
    put_be(file, kPpqn, 2);
    for (auto& t : tracks) {
        Bytes chunk = track_chunk(t);
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    std::sort(notes.begin(), notes.end());
    return {file, notes};
}

Bytes compile_clean(const std::string& score) {
    fuzz::NullStream out;
    score::Compiler c(out, score);
    c.quiet = true;
    FUZZ_CHECK(score::compile_song(c) == 0);
    for (const auto& d : c.diagnostics) FUZZ_CHECK(d.severity != score::Severity::warning);
    return score::take_song(std::move(c)).block;
}

// The song as the sequence player reads it, at its own assumptions (the importer's too).
player::Sequence hear(const Bytes& block) {
    auto sequence = player::read_sequence(block, player::Assumptions{}.sequence_options(1));
    FUZZ_CHECK(sequence);
    return *sequence;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t mode = data[0];
    midi_import::ImportOptions options;
    static constexpr std::array<midi_import::Grid, 4> kGrids{
        midi_import::Grid::straight, midi_import::Grid::triplet, midi_import::Grid::both,
        midi_import::Grid::both};
    options.grid = kGrids[(mode >> 1) & 3];
    if ((mode & 1) == 0) {
        auto imported = midi_import::import_song({data + 1, size - 1}, "fuzz.mid", options);
        if (!imported) {
            FUZZ_CHECK(!imported.refusal().message.empty());
            return 0;
        }
        FUZZ_CHECK(hear(compile_clean(imported->score)).unmodelled.empty());
        return 0;
    }
    auto [file, notes] = built_file(data + 1, size - 1);
    auto imported = midi_import::import_song(file, "fuzz.mid", {});
    if (!imported) {
        FUZZ_CHECK(imported.refusal().message.find("more than the score's 8 voices") !=
                       std::string::npos ||
                   imported.refusal().message.find("more than a song's") != std::string::npos);
        return 0;
    }
    player::Sequence heard = hear(compile_clean(imported->score));
    FUZZ_CHECK(heard.unmodelled.empty());
    std::vector<Pitched> got;
    for (const auto& n : heard.notes)
        got.emplace_back(n.start, n.length, player::midi_key(n).value_or(-1));
    std::sort(got.begin(), got.end());
    FUZZ_CHECK(got == notes);
    return 0;
}
