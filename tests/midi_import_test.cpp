/*
 * Checks the MIDI importer from its smallest steps up to the command line. The first tests call
 * the length, grid and voice functions on hand-made notes. The fixture tests then write a MIDI
 * file from a layout, import it, compile the resulting score and read the compiled block back with
 * the sequence player, so the notes compared are those a player would sound and not the score's
 * text. Another test starts from a score and goes through the player's MIDI output instead. The
 * last ones build MIDI files byte by byte and run the soundtrack program on them, checking its
 * messages, its exit status and the score file it writes or leaves unwritten.
 */
#include "midi_import/import.h"
#include "midi_import/lengths.h"
#include "midi_import/quantize.h"
#include "midi_import/voices.h"
#include "player/assumptions.h"
#include "player/midi_out.h"
#include "player/sequence.h"

#include "formats/bytes.h"
#include "score/compiler.h"
#include "support/files.h"
#include "support/midi_writer.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <tuple>

namespace {

using support::Bytes;
using Args = std::vector<std::string>;
namespace mi = midi_import;

// ---- the judge of the round trip -------------------------------------------------------
// The sequence player's event stream of the compiled song: notes with their ties joined, at
// the player's own assumptions (the importer's too).
player::Sequence hear(const Bytes& block) {
    player::SequenceOptions options = player::Assumptions{}.sequence_options(1);
    auto sequence = player::read_sequence(block, options);
    // The ASSERT macros return without a value and so cannot stand in a function that returns a
    // Sequence. EXPECT records the refusal, and the early return below keeps the refused result
    // from being dereferenced; the caller then compares against an empty sequence.
    EXPECT_TRUE(sequence) << (sequence ? "" : sequence.refusal().message);
    if (!sequence) return {};
    EXPECT_TRUE(sequence->unmodelled.empty()) << "an imported score holds what the player skips";
    return *sequence;
}

// Compiles a score that must raise no diagnostic of warning severity, and hands back its block for
// hear(). Both the messages and the score text go into a failure's output, since the score is
// usually generated and stands nowhere else.
Bytes compile_clean(const std::string& score) {
    std::ostringstream messages;
    score::Compiler c(messages, score);
    c.quiet = true;
    EXPECT_EQ(score::compile_song(c), 0) << messages.str() << score;
    for (const auto& d : c.diagnostics)
        EXPECT_NE(d.severity, score::Severity::warning) << d.message << "\n" << score;
    // The compiler is moved from here, so its diagnostics have to be looked at before this line.
    return score::take_song(std::move(c)).block;
}

// ---- lengths ----------------------------------------------------------------------------
std::string written(std::int64_t units) {
    std::string out;
    // Joins the pieces with the score's tie sign: 60 units come out as "4^16". A span that cannot
    // be split has no pieces and gives an empty string.
    for (const auto& piece : mi::split_length(units))
        out += (out.empty() ? "" : "^") + std::string(piece.text);
    return out;
}

TEST(MidiImportLengths, EachSpanIsTheFewestLengthsLongestFirst) {
    // A whole note is 192 units, so a quarter is 48, a 64th 3 and a 48th 4; a dot adds half. 189
    // is 96 + 72 + 12 + 6 + 3, hence "2^4.^16^32^64". The longest dotted length is 72, the dotted
    // quarter, which is why 144 needs two pieces, and of 96 + 48 and 72 + 72 the one with the
    // longer first piece is expected.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {3, "64"},
        {4, "48"},
        {6, "32"},
        {7, "48^64"},
        {48, "4"},
        {60, "4^16"},
        {72, "4."},
        {84, "4.^16"},
        {36, "8."},
        {16, "12"},
        {64, "3"},
        {120, "2^8"},
        {144, "2^4"},
        {180, "2^4.^16"},
        {189, "2^4.^16^32^64"},
        {192, "1"},
        {200, "1^24"},
        {960, "1^1^1^1^1"},
        {1000, "1^1^1^1^1^8.^48"},
    };
    for (auto [units, text] : cases) {
        EXPECT_EQ(written(units), text) << units << " units";
    }
    // The shortest lengths are 3 and 4, and the next is 6, so no sum makes 1, 2 or 5. Such a span
    // is answered by an empty list, not by a near one.
    for (std::int64_t units : {1, 2, 5}) {
        EXPECT_FALSE(mi::writable(units));
        EXPECT_TRUE(mi::split_length(units).empty());
    }
    // Every other span is made exactly, of as few pieces as a search over all sums finds.
    std::vector<int> fewest(1500, 1 << 20);
    // Only 0 starts as reachable. The filler 1 << 20 means "no sum found": it is larger than any
    // real count here and still leaves room for the + 1 below without overflow, so 1, 2 and 5 keep
    // it.
    fewest[0] = 0;
    // Builds the smallest count for n from those of shorter spans. For 7, taking 4 leaves 3 and
    // taking 3 leaves 4, each one piece, so the count is 2. The order of the lengths does not
    // matter, as the minimum over all of them is kept.
    for (std::size_t n = 1; n < fewest.size(); ++n)
        for (std::int64_t piece : {192, 96, 64, 72, 48, 32, 36, 24, 16, 12, 8, 6, 4, 3})
            if (static_cast<std::int64_t>(n) >= piece)
                fewest[n] = std::min(fewest[n], fewest[n - piece] + 1);
    // Starts at 6 because the spans below it are covered by the two checks above. Past the end of
    // the search table, from 1500 on, only the sum is checked.
    for (std::int64_t units = 6; units < 3000; ++units) {
        auto pieces = mi::split_length(units);
        std::int64_t sum = 0;
        for (const auto& p : pieces) sum += p.units;
        ASSERT_EQ(sum, units);
        if (units < static_cast<std::int64_t>(fewest.size())) {
            ASSERT_EQ(static_cast<int>(pieces.size()), fewest[units]) << units;
        }
    }
}

// ---- grid -------------------------------------------------------------------------------
TEST(MidiImportGrid, PointsGoToTheNearerGrid) {
    // Each case is a point in pulses, the grid it may land on and the unit it should reach. The
    // straight grid has a point every 3 units, the triplet grid every 4, and with both the nearest
    // point of either is taken.
    struct Case {
        std::int64_t pulses;
        mi::Grid grid;
        std::int64_t units;
    };
    // 480 pulses a quarter note: 10 pulses a unit; a 64th is 30 pulses, a 48th 40.
    const Case cases[] = {
        {0, mi::Grid::both, 0},      {160, mi::Grid::both, 16},    {160, mi::Grid::straight, 15},
        {150, mi::Grid::both, 15},   {150, mi::Grid::triplet, 16}, {14, mi::Grid::straight, 0},
        {15, mi::Grid::straight, 3}, {1445, mi::Grid::both, 144},  {320, mi::Grid::both, 32},
    };
    // At 160 pulses the point lies at unit 16: the triplet grid has it, while the straight grid
    // offers 15 or 18 and gives 15. 15 pulses are 1.5 units, exactly halfway between 0 and 3, and
    // go up; 14 pulses go down to 0.
    for (const Case& c : cases)
        EXPECT_EQ(mi::snap(c.pulses, 480, c.grid).units, c.units) << c.pulses;
    // The move is kept as pulses times 48, which stays a whole number where units would not: 14 *
    // 48 = 672.
    EXPECT_EQ(mi::snap(14, 480, mi::Grid::straight).moved, 14 * 48);
    // Dividing 672 by 480 gives 1.4 units, and with 3 units to a tick that is about 0.47 ticks.
    EXPECT_DOUBLE_EQ(mi::move_in_ticks(mi::snap(14, 480, mi::Grid::straight).moved, 480), 1.4 / 3);
}

// ---- voices -----------------------------------------------------------------------------
TEST(MidiImportVoices, ChordsSplitIntoSmoothLines) {
    // Gives one note per key, all starting at the same unit and 48 units long, so a chord ends
    // exactly where the next one 48 units later begins.
    auto chord = [](std::int64_t at, std::vector<int> keys) {
        std::vector<mi::Note> out;
        for (int k : keys) out.push_back({at, 48, k, 100, 0, 0});
        return out;
    };
    std::vector<mi::Note> notes;
    for (auto part : {chord(0, {60, 64, 67}), chord(48, {60, 65, 69}), chord(96, {59, 62, 67}),
                      chord(144, {60})})
        notes.insert(notes.end(), part.begin(), part.end());
    auto lines = mi::split_voices(notes);
    // Fatal, because the checks below index the three lines.
    ASSERT_EQ(lines.size(), 3u);
    auto keys = [](const std::vector<mi::Note>& line) {
        std::vector<int> k;
        for (const auto& n : line) k.push_back(n.key);
        return k;
    };
    // The lines are expected from the highest to the lowest. The lone 60 at unit 144 must join the
    // third line, whose last key is 59, and not the second (62) or the first (67): a line goes on
    // with the note nearest to it, even when the others then fall silent.
    EXPECT_EQ(keys(lines[0]), (std::vector<int>{67, 69, 67}));
    EXPECT_EQ(keys(lines[1]), (std::vector<int>{64, 65, 62}));
    EXPECT_EQ(keys(lines[2]), (std::vector<int>{60, 60, 59, 60}));
    // Overlapping notes (legato) need a line each; notes that take turns share one.
    auto overlap = mi::split_voices(
        {{0, 60, 60, 100, 0, 0}, {48, 60, 62, 100, 0, 0}, {108, 12, 64, 100, 0, 0}});
    // The first note ends at 60, after the second has begun at 48, so these two need separate
    // lines. The third starts at 108, just where the second ends, and touching is not overlapping,
    // so no third line is made.
    EXPECT_EQ(overlap.size(), 2u);
}

// A rest has to be written with the same lengths as a note, so a gap of 1, 2 or 5 units has no
// spelling. The line is changed in place until all its gaps and note lengths can be written,
// without making notes overlap.
TEST(MidiImportVoices, GapsTheLengthsCannotMakeAreClosed) {
    // A 64th-grid note next to a triplet-grid one: gaps of 1, 2 and 5 units.
    std::vector<mi::Note> line = {{0, 3, 60, 100, 0, 0},
                                  {4, 12, 62, 100, 0, 0},
                                  {18, 6, 64, 100, 0, 0},
                                  {29, 3, 65, 100, 0, 0}};
    mi::make_writable(line);
    // Holds the end of the note before, so that n.start - cursor is the rest between the two. A
    // rest of 0 counts as writable: the first note starts at 0, and a closed gap leaves 0 as well.
    std::int64_t cursor = 0;
    for (const auto& n : line) {
        EXPECT_TRUE(mi::writable(n.start - cursor)) << n.start;
        EXPECT_TRUE(mi::writable(n.length));
        EXPECT_GE(n.start, cursor);
        cursor = n.end();
    }
    EXPECT_EQ(line[1].start, 4); // the 1-unit gap went into the note before
    EXPECT_EQ(line[0].length, 4);
}

// ---- whole files ------------------------------------------------------------------------
class MidiImportFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, so a machine without the Python
        // module reports these tests as skipped, not failed.
        if (support::mido_python().empty()) GTEST_SKIP() << "python3-mido is not installed";
    }
    // The file written, imported with the options and compiled cleanly; its notes as heard.
    player::Sequence round_trip(const support::MidiLayout& layout,
                                const mi::ImportOptions& options = {}) {
        auto path = dir / "song.mid";
        EXPECT_TRUE(support::write_midi(path, layout));
        Bytes bytes = support::read_bytes(path);
        auto imported = mi::import_song(bytes, "song.mid", options);
        EXPECT_TRUE(imported) << (imported ? "" : imported.refusal().message);
        if (!imported) return {};
        // Kept in the fixture so that the tests can print the score when notes differ and search
        // the report after the call. Each call within a test replaces both; GoogleTest makes a new
        // fixture for every test.
        score = imported->score;
        report = mi::report_text(imported->report);
        return hear(compile_clean(score));
    }
    support::TempDir dir;
    std::string score, report;
};

// (start, length, MIDI key, velocity) in units, as the file's notes lie on the grid (480 pulses a
// quarter: 10 to a unit).
using Pitched = std::tuple<std::int64_t, std::int64_t, int, int>;

std::vector<Pitched> pitched(const player::Sequence& heard) {
    std::vector<Pitched> out;
    // The key the player's MIDI out gives the note (o4 c is 60).
    // The player's volume register for `v X` is X * 127 / volume_max: the velocity again.
    for (const auto& n : heard.notes)
        out.emplace_back(n.start, n.length, player::midi_key(n).value_or(-1),
                         n.volume * 127 / player::Assumptions{}.volume_max);
    // Sorted, as expected() is too, because the importer may spread a track's notes over several
    // channels and their order then says nothing.
    std::sort(out.begin(), out.end());
    return out;
}

// What pitched() should give for a layout. The division by 10 holds only at 480 pulses a quarter
// and for notes lying on whole units: a start of 1440 becomes 144. The MIDI channel is left out,
// since the score's channels need not match it.
std::vector<Pitched> expected(const support::MidiLayout& layout) {
    std::vector<Pitched> out;
    for (const auto& t : layout.tracks)
        for (const auto& n : t.notes)
            out.emplace_back(n.start / 10, n.length / 10, n.key, n.velocity);
    std::sort(out.begin(), out.end());
    return out;
}

// No channel plays two notes at once.
void expect_lines(const player::Sequence& heard) {
    // Where the last note of each of the player's 8 channels ended, 0 before the first. The check
    // relies on a channel's notes coming in order of their start; a note may begin exactly where
    // the one before ended.
    std::array<std::int64_t, 8> end{};
    for (const auto& n : heard.notes) {
        EXPECT_GE(n.start, end[n.channel]) << "channel " << n.channel;
        end[n.channel] = n.start + n.length;
    }
}

support::MidiTrackLayout track(std::vector<support::MidiNoteLayout> notes, std::string name = "") {
    support::MidiTrackLayout t;
    t.name = std::move(name);
    t.notes = std::move(notes);
    return t;
}

// Notes are written as MIDI channel, key, start and length in pulses, with the velocity as an
// optional fifth value. Start, length, key and velocity must all come back unchanged.
TEST_F(MidiImportFile, TheRoundTripKeepsEveryNote) {
    struct Case {
        const char* what;
        support::MidiLayout layout;
    };
    // The chosen spans meet particular paths. In the tied case the first note runs from unit 144
    // to 240 and so crosses the bar line at 192, and the last is 30 pulses, 3 units, the shortest
    // length there is. Key 107 is the b of octave 7, the highest key the score's octaves reach,
    // given that c of octave 4 is 60.
    const std::vector<Case> cases = {
        {"chords",
         {480,
          1,
          {track({{0, 60, 0, 480},
                  {0, 64, 0, 480},
                  {0, 67, 0, 480},
                  {0, 62, 480, 960},
                  {0, 65, 480, 960},
                  {0, 69, 480, 960}})}}},
        {"overlapping notes",
         {480, 1, {track({{0, 60, 0, 600}, {0, 62, 480, 600}, {0, 64, 960, 480}})}}},
        {"triplets",
         {480,
          1,
          {track({{0, 60, 0, 160},
                  {0, 62, 160, 160},
                  {0, 64, 320, 160},
                  {0, 65, 480, 320},
                  {0, 67, 800, 320},
                  {0, 69, 1120, 320}})}}},
        {"dotted notes",
         {480,
          1,
          {track({{0, 60, 0, 720}, {0, 62, 720, 240}, {0, 64, 960, 360}, {0, 65, 1320, 120}})}}},
        {"tied across bar lines",
         {480, 1, {track({{0, 60, 1440, 960}, {0, 62, 2400, 2400}, {0, 64, 4800, 30}})}}},
        {"outside no octave", {96, 1, {track({{0, 24, 0, 96}, {0, 107, 96, 96}})}}},
        {"velocities",
         {480,
          1,
          {track({{0, 60, 0, 240, 1},
                  {0, 62, 240, 240, 64},
                  {0, 64, 480, 240, 127},
                  {0, 65, 720, 240, 64}})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto layout = c.layout;
        // Brings the one layout written at 96 pulses to 480 before the file is made, because
        // expected() divides by 10: a start of 96 becomes 480, which is unit 48. The case list is
        // const, hence the copy.
        if (layout.ppqn == 96) // 96 pulses a quarter: 2 to a unit
            for (auto& n : layout.tracks[0].notes) n.start *= 5, n.length *= 5;
        layout.ppqn = 480;
        player::Sequence heard = round_trip(layout);
        EXPECT_EQ(pitched(heard), expected(layout)) << score;
        expect_lines(heard);
    }
}

// MIDI gives a tempo as microseconds per quarter note, the score as quarter notes a minute, so
// 60,000,000 is divided by it: 400000 gives 150 and 300000 gives 200.
TEST_F(MidiImportFile, TempoChangesLandAtTheirTickInQuarterNotesAMinute) {
    support::MidiLayout layout{480, 1, {track({{0, 60, 0, 1920}, {0, 62, 1920, 480}})}};
    // The change at pulse 600 falls inside the first note, which must still be heard as one note.
    // The one at 4800 comes after the last note has ended at 2400, and has to be kept all the
    // same.
    layout.tracks[0].tempos = {{0, 500000}, {600, 400000}, {2400, 1000000}, {4800, 300000}};
    player::Sequence heard = round_trip(layout);
    EXPECT_EQ(pitched(heard), expected(layout));
    std::vector<std::pair<std::int64_t, int>> tempos;
    for (const auto& t : heard.tempos) tempos.emplace_back(t.start, t.value);
    EXPECT_EQ(tempos, (std::vector<std::pair<std::int64_t, int>>{
                          {0, 120}, {60, 150}, {240, 60}, {480, 200}}))
        << score;
    EXPECT_NE(report.find("Tempo changes: 4"), std::string::npos) << report;
}

TEST_F(MidiImportFile, DrumsTakeAChannelOfTheirOwnAndProgramsTheirSlots) {
    support::MidiLayout layout{480,
                               1,
                               {track({{0, 60, 0, 480}, {0, 62, 480, 480}}, "Lead"),
                                track({{9, 36, 0, 120}, {9, 38, 480, 120}}, "Kit")}};
    layout.tracks[0].program = 5;
    mi::ImportOptions options;
    // MIDI program 5 is to use instrument slot 40 with sample 7. The drums are given no slot, so
    // that the importer has to pick one itself.
    options.instruments = {{5, 40, 7}};
    player::Sequence heard = round_trip(layout, options);
    EXPECT_EQ(pitched(heard), expected(layout));
    for (const auto& n : heard.notes) {
        // The lead's keys 60 and 62 lie in octave 4, so the octave alone tells the two parts
        // apart. Channels are counted from 0 here.
        bool drum = n.octave == 2; // keys 36 and 38
        EXPECT_EQ(n.channel, drum ? 1 : 0);
        EXPECT_EQ(n.instrument, drum ? 32 : 40);
    }
    EXPECT_NE(score.find("#WAVE 40,7;"), std::string::npos) << score;
    EXPECT_NE(score.find("#WAVE 32,1;"), std::string::npos) << score; // drums: the first free
    EXPECT_NE(report.find("Instrument 32 plays sample 1: drums (the first free slot)"),
              std::string::npos)
        << report;
}

TEST_F(MidiImportFile, SixteenChannelsFoldIntoEight) {
    // One track of format 0, channel k playing beat k: channels k and k + 8 take turns.
    support::MidiTrackLayout t;
    mi::ImportOptions options;
    for (int ch = 0; ch < 16; ++ch) {
        if (ch == 9) continue; // the drum channel plays a beat of its own below
        t.notes.push_back({ch, 48 + ch, ch * 480, 480});
        t.notes.push_back({ch, 48 + ch, (ch + 16) * 480, 240});
        // In the map the track and the score's channel count from 1 and the MIDI channel from 0.
        // MIDI channels 0 and 8 both go to score channel 1, where beats 0, 8, 16 and 24 follow one
        // another without overlap.
        options.map.push_back({{1, ch}, ch % 8 + 1});
    }
    t.notes.push_back({9, 40, 9 * 480, 240});
    options.map.push_back({{1, 9}, 2});
    support::MidiLayout layout{480, 0, {t}};
    player::Sequence heard = round_trip(layout, options);
    EXPECT_EQ(pitched(heard), expected(layout)) << score;
    expect_lines(heard);
    for (const auto& n : heard.notes) EXPECT_LT(n.channel, 8);
}

TEST_F(MidiImportFile, TheReportTellsWhatTheGridMovedAndWhatWasLeftOut) {
    // The note starting at pulse 7 snaps back by 0.7 units. The second ends at 946, which is 94.6
    // units, and goes to 96: 1.4 units or 0.47 ticks, the largest move reported. Key 10 lies below
    // octave 0, whose c is 12, and must be raised by an octave.
    support::MidiLayout layout{
        480,
        1,
        {track({{0, 60, 7, 480}, {0, 62, 480, 466}, {0, 10, 960, 480}}, "Lead"),
         track({{1, 70, 0, 480}}, "Pad")}};
    layout.tracks[0].controllers = {{0, 100}, {480, 90}};
    mi::ImportOptions options;
    // Without a MIDI channel the drop takes the whole of track 2. The track still gets its line in
    // the report, with the count of notes lost.
    options.drop = {{2, std::nullopt}};
    round_trip(layout, options);
    EXPECT_NE(report.find("Track 1 'Lead': 3 notes on channel 1\n"
                          "  the grid moved 2 notes, the largest move 0.47 ticks\n"
                          "  1 note outside octaves 0 to 7, moved into them by octaves\n"
                          "  ignored: controller 7 x2\n"
                          "Track 2 'Pad': 1 note\n"
                          "  1 note dropped (--drop)\n"),
              std::string::npos)
        << report;
}

TEST_F(MidiImportFile, MoreThanEightVoicesAreRefusedNamingWhatWouldBeLost) {
    std::vector<support::MidiNoteLayout> cluster;
    // Ten keys held over the same beat need ten voices, two more than the score has, so the
    // message must count 2 of 10 as lost.
    for (int k = 0; k < 10; ++k) cluster.push_back({0, 60 + k, 0, 480});
    support::MidiLayout layout{480, 1, {track(cluster, "Cluster")}};
    ASSERT_TRUE(support::write_midi(dir / "song.mid", layout));
    // Imported directly, as round_trip() would record the refusal as a failure.
    auto imported = mi::import_song(support::read_bytes(dir / "song.mid"), "song.mid", {});
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.refusal().message,
              "soundtrack: song.mid: it plays more than the score's 8 voices at once; these "
              "would be lost:\n"
              "  track 1 'Cluster', MIDI channel 1: 2 of its 10 voices\n"
              "  leave parts out with --drop TRACK[:MIDICHANNEL], or put parts that take turns "
              "on one channel with --map\n");
}

// The other way round: a score's notes as the player's MIDI out writes them, imported, give
// the same notes (starts, lengths, keys) and tempos back.
TEST(MidiImportWayBack, ThePlayersMidiOutImportsToTheSameNotes) {
    // The three voices mix straight, dotted, triplet and tied lengths with rests. The change to
    // t140 comes at unit 336, in the middle of the second voice's last note, which runs from 312
    // to 504.
    const std::string score = "#WAVE 32,1;\n#WAVE 33,2;\n"
                              "t100 @32 o4 c4 e8. g16 > c2 < b12 a12 g12 ^4 r4 t140 c1 ;\n"
                              "@33 o2 c2 g2 r8 f8. ^32 e32 d4 c1 ;\n"
                              "@32 o5 e6 e6 e6 r2 d4. c8 ;\n";
    player::Sequence original = hear(compile_clean(score));
    auto file = player::midi_file(original, {});
    ASSERT_TRUE(file) << file.refusal().message;
    auto imported = mi::import_song(*file, "out.mid", {});
    ASSERT_TRUE(imported) << imported.refusal().message;
    player::Sequence back = hear(compile_clean(imported->score));
    // Velocities are left out of this comparison; start, length and key are what has to survive.
    auto notes = [](const player::Sequence& s) {
        std::vector<std::tuple<std::int64_t, std::int64_t, int>> out;
        for (const auto& n : s.notes)
            out.emplace_back(n.start, n.length, player::midi_key(n).value_or(-1));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(notes(back), notes(original)) << imported->score;
    auto tempos = [](const player::Sequence& s) {
        std::vector<std::pair<std::int64_t, int>> out;
        for (const auto& t : s.tempos) out.emplace_back(t.start, t.value);
        return out;
    };
    EXPECT_EQ(tempos(back), tempos(original)) << imported->score;
}

// ---- the command and hostile files -------------------------------------------------------
Bytes be32(std::uint32_t v) {
    // Highest byte first, the order MIDI files use for their numbers.
    return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8),
            Bytes::value_type(v)};
}
// Writes a format 1 header of 14 bytes. The division is pulses per quarter note unless its top bit
// is set, as in 0xE728, which marks SMPTE time.
Bytes header(int tracks, int division = 96) {
    Bytes h = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    h.push_back(static_cast<std::uint8_t>(tracks >> 8));
    h.push_back(static_cast<std::uint8_t>(tracks));
    h.push_back(static_cast<std::uint8_t>(division >> 8));
    h.push_back(static_cast<std::uint8_t>(division));
    return h;
}
// The length is given apart from the data so that a chunk can claim more bytes than it holds; the
// overload below states the true size.
Bytes chunk(const Bytes& data, std::uint32_t length) {
    Bytes c = {'M', 'T', 'r', 'k'};
    Bytes l = be32(length);
    c.insert(c.end(), l.begin(), l.end());
    c.insert(c.end(), data.begin(), data.end());
    return c;
}
Bytes chunk(const Bytes& data) {
    return chunk(data, static_cast<std::uint32_t>(data.size()));
}
// The left side is taken by value and extended, so the shared constants stay as they are when
// joined.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};
// One note of key 60 at velocity 64, released 0x60 = 96 pulses later, which is a quarter note at
// the header's default division.
const Bytes kNote = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00};

TEST(MidiImportCommand, WritesTheScoreAndReports) {
    support::TempDir dir;
    support::write_bytes(dir / "song.mid", header(1) + chunk(kNote + kEnd));
    auto r =
        support::run_program(SOUNDTRACK_BIN, {"import", "song.mid", "-o", "song.mml"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported song.mid\nTrack 1: 1 note on channel 1\n"
                     "Instrument 32 plays sample 1: program 0 (the first free slot)\n");
    // The whole text is compared, so any change to the score's layout has to be made here too. The
    // quarter note becomes c4 in octave 4, and velocity 64 is written as v129.
    EXPECT_EQ(support::read_text(dir / "song.mml"),
              "{ song.mid imported by soundtrack import }\n#WAVE 32,1;\n\n"
              "{ track 1, MIDI channel 1 }\nt120 o4 @32 v129 c4\n;\n\n");
    // The program that compiles scores takes it with every warning an error.
    std::filesystem::create_directories(dir / "out/spc");
    auto compiled = support::run_program(
        SCOREWRIGHT_BIN, {"-W", "error", "-f", "-m", "song.mml", "-i", "0", "--quiet"}, dir.path());
    EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    EXPECT_EQ(compiled.err, "");
    // 32 is no grid the option accepts, and the message has to name the option at fault.
    auto bad = support::run_program(
        SOUNDTRACK_BIN, {"import", "song.mid", "-o", "x.mml", "--grid", "32"}, dir.path());
    EXPECT_EQ(bad.status, 255);
    EXPECT_NE(bad.err.find("--grid"), std::string::npos) << bad.err;
    auto no_output = support::run_program(SOUNDTRACK_BIN, {"import", "song.mid"}, dir.path());
    EXPECT_EQ(no_output.status, 255);
    EXPECT_EQ(no_output.err, "soundtrack: import needs the score to write: -o SONG.mml\n");
}

TEST(MidiImportCommand, HostileFilesAreRefusedAndNothingIsWritten) {
    // Each event waits 2^28 - 1 pulses, the most a four-byte number can say. Four of them add up
    // to 2^30 - 4, still within the limit, and the fifth goes past it.
    Bytes huge_deltas;
    for (int i = 0; i < 10; ++i)
        huge_deltas = huge_deltas + Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40};
    // One note-on with its status byte, then 32,768 more that leave it out under running status.
    // That makes 32,769 events, just over the limit.
    Bytes dense = {0x00, 0x90, 0x3C, 0x40};
    for (int i = 0; i < 32768; ++i) dense = dense + Bytes{0x00, 0x3C, 0x40};
    // All 10,000 chunks are really there, so the refusal comes from the limit on tracks and not
    // from a header naming more than the file holds.
    Bytes many_tracks = header(10000);
    for (int i = 0; i < 10000; ++i) many_tracks = many_tracks + chunk(kEnd);
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    // A valid file with 12 bytes of track data. Cutting 5 bytes off its end leaves the stated
    // length at 12 with only 7 to read.
    const Bytes whole = header(1) + chunk(kNote + kEnd);
    const std::vector<Case> cases = {
        {"cut off", Bytes(whole.begin(), whole.end() - 5),
         "a chunk's length (12 bytes) runs past the file's end"},
        {"huge delta times", header(1) + chunk(huge_deltas + kEnd),
         "track 1: its delta times add up past 2^30 pulses"},
        {"running status across a meta event",
         header(1) +
             chunk(Bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x01, 'x', 0x10, 0x3C, 0x00} +
                   kEnd),
         "track 1: a data byte stands where an event's status byte belongs (running status "
         "with no status before it, or after a meta or system exclusive event)"},
        {"10,000 tracks", many_tracks, "it has 10000 tracks; at most 256 are read"},
        {"a length past the end", header(1) + chunk(kNote + kEnd, 1000),
         "a chunk's length (1000 bytes) runs past the file's end"},
        {"a meta length past the end",
         header(1) + chunk(Bytes{0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'}),
         "track 1: an event's length runs past its track's end"},
        {"no end of track", header(1) + chunk(kNote),
         "track 1: a track ends without its end-of-track event"},
        {"a quantity of five bytes",
         header(1) + chunk(Bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3C, 0x40} + kEnd),
         "track 1: a variable-length number is longer than 4 bytes"},
        {"SMPTE time", header(1, 0xE728) + chunk(kEnd),
         "its time is in SMPTE frames, not pulses per quarter note"},
        {"no MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "it is no Standard MIDI File (no MThd header)"},
        {"no track", header(0), "its header names no track"},
        {"a track of too many events", header(1) + chunk(dense + kEnd),
         "track 1: it holds more than 32,768 events, more than a track of a song has"},
        {"fewer tracks than named", header(3) + chunk(kEnd),
         "it is cut off: its header names 3 tracks, 1 are there"},
        {"an escaped event", header(1) + chunk(kNote + Bytes{0x00, 0xF7, 0x01, 0xF7} + kEnd),
         "track 1: it holds an escaped event (0xF7), which the MIDI library cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so a score left by one could not be taken for another's.
        support::TempDir dir;
        support::write_bytes(dir / "bad.mid", c.file);
        auto r = support::run_program(SOUNDTRACK_BIN, {"import", "bad.mid", "-o", "bad.mml"},
                                      dir.path());
        EXPECT_EQ(r.status, 255);
        // Matched in full: the message must name the file and the one fault, with nothing printed
        // after it.
        EXPECT_EQ(r.err, "soundtrack: bad.mid: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.mml"));
    }
}

} // namespace
