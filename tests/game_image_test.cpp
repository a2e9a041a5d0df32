// The game image's values: the offset of every table entry, and a song's parts as a compiled
// song and an address place them, with the writes that put them there.
#include "game_image/song_parts.h"
#include "game_image/table_guard.h"
#include "scorewright/song_map.h"

#include "score/compiler.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>

namespace {

using formats::GameTable;
using io::Patch;
using Bytes = std::vector<std::uint8_t>;
namespace layout = support::rom_layout;

// Each table's first and last entry against the layout as the test images state it: the
// last entry of a sample table is sample 62's, of a song table the last the room holds.
TEST(GameLayoutEntries, FirstAndLastEntryOfEveryTable) {
    struct Case {
        GameTable table;
        std::int64_t first;
        int entries;
        int entry_size;
    };
    const Case cases[] = {
        {GameTable::song_count, layout::kSongCount, 1, 1},
        {GameTable::sample_pointers, layout::kSamplePointers, layout::kSampleCount, 3},
        {GameTable::sample_loops, layout::kSampleLoops, layout::kSampleCount, 2},
        {GameTable::sample_pitch, layout::kSamplePitch, layout::kSampleCount, 2},
        {GameTable::sample_adsr, layout::kSampleAdsr, layout::kSampleCount, 2},
        {GameTable::spc_pointers, layout::kSpcPointers, formats::kGameSongRoom, 3},
        {GameTable::instruments, layout::kInstruments, formats::kGameSongRoom, 32},
        {GameTable::drum_sets, layout::kDrumSets, formats::kGameSongRoom, 36},
        {GameTable::volumes, layout::kVolumes, formats::kGameSongRoom, 2},
    };
    ASSERT_EQ(std::size(cases), std::size_t(formats::kGameTableCount));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(formats::game_table(c.table).name));
        EXPECT_EQ(formats::game_entry_offset(c.table, 0), c.first);
        const std::int64_t last = formats::game_entry_offset(c.table, c.entries - 1);
        EXPECT_EQ(last, c.first + std::int64_t{c.entry_size} * (c.entries - 1));
        // The last entry ends where the table's room ends.
        EXPECT_EQ(last + c.entry_size, c.first + formats::game_table_room(c.table));
    }
    // Past 16 bits on the way: the drum set table's entry 255 of a 255-song count.
    EXPECT_EQ(formats::game_entry_offset(GameTable::drum_sets, 255), layout::kDrumSets + 36 * 255);
}

score::Song compiled(const char* text) {
    std::ostringstream out;
    score::Compiler c(out, text);
    EXPECT_EQ(score::compile_song(c), 0) << text;
    return score::take_song(std::move(c));
}

TEST(GameImageSongParts, LaterWritesWinAndEachStretchIsWrittenOnce) {
    const std::vector<Patch> writes = {
        {10, Bytes(4, 0)},  // a record cleared
        {12, {1, 2, 3, 4}}, // a second record overlapping it
        {11, {9}},          // a slot of the first, written after
        {20, {7, 7}},       // apart from the rest
        {14, {5}},          // touching the first stretch's end
    };
    const std::vector<Patch> regions = game_image::coalesce(writes);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].offset, 10);
    EXPECT_EQ(regions[0].bytes, (Bytes{0, 9, 1, 2, 5, 4}));
    EXPECT_EQ(regions[1].offset, 20);
    EXPECT_EQ(regions[1].bytes, (Bytes{7, 7}));
}

TEST(GameImageSongParts, OverlappingRecordsEndAsWrittenInScoreOrder) {
    const score::Song song = compiled("#DRUM c,1,2,3;\n#WAVE 32,9;\n;");
    // The instrument record [100, 132) and the drum set record [100, 136), cleared after it.
    const game_image::SongAddress address{300, 200, 100, 100, 0};
    auto regions = game_image::coalesce(game_image::song_parts(song, address).writes);
    ASSERT_EQ(regions.size(), 3u);
    Bytes records(36, 0);
    records[0] = 9; // the slot of instrument 32 came last
    records[2] = 3;
    EXPECT_EQ(regions[0].bytes, records);
    EXPECT_EQ(regions[1].offset, 200);
    EXPECT_EQ(regions[2].offset, 300);
    EXPECT_EQ(regions[2].bytes.size(), 39u);
}

// The parts lie where the address puts them; the pointer leads to the block.
TEST(GameImageSongParts, PlacedFromTheSongAndTheAddress) {
    const score::Song song = compiled("#WAVE 40,1; c d;");
    for (std::int64_t drum_table : {std::int64_t{-1}, std::int64_t{0x300}}) {
        SCOPED_TRACE(drum_table);
        const game_image::SongAddress address{0x1000, 0x10, 0x100, drum_table, 4};
        const game_image::SongParts parts = game_image::song_parts(song, address);
        std::vector<std::pair<game_image::PartKind, formats::ImageSpan>> placed;
        for (const auto& part : parts.parts) placed.emplace_back(part.kind, part);
        using game_image::PartKind;
        std::vector<std::pair<PartKind, formats::ImageSpan>> expected = {
            {PartKind::instrument_record, {0x100 + 4 * 32, 32}},
            {PartKind::spc_data, {0x1000, song.length()}},
            {PartKind::spc_pointer, {0x10 + 4 * 3, 3}}};
        if (drum_table >= 0)
            expected.insert(expected.begin() + 1, {PartKind::drum_record, {0x300 + 4 * 36, 36}});
        ASSERT_EQ(placed.size(), expected.size());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(placed[i].first, expected[i].first) << i;
            EXPECT_EQ(placed[i].second.offset, expected[i].second.offset) << i;
            EXPECT_EQ(placed[i].second.size, expected[i].second.size) << i;
        }
        EXPECT_EQ(parts.writes.back().offset, 0x10 + 4 * 3);
        EXPECT_EQ(parts.writes.back().bytes, (Bytes{0x00, 0x10, 0xC0}));
    }
}

// An appended song's count byte and volume word join its parts and its writes.
TEST(GameImageSongParts, AnAppendAddsTheCountByteAndTheVolumeWord) {
    const score::Song song = compiled("c;");
    const game_image::SongAddress address{0x80000, formats::kGameSpcTableOffset,
                                          formats::kGameInstrumentTableOffset, -1, 2};
    game_image::SongParts parts = game_image::song_parts(song, address);
    game_image::add_append(parts, 3, 0x1234);
    ASSERT_EQ(parts.parts.size(), 5u);
    EXPECT_EQ(parts.parts[3].offset, layout::kSongCount);
    EXPECT_EQ(parts.parts[4].offset, layout::kVolumes + 2 * 2);
    EXPECT_EQ(parts.writes[parts.writes.size() - 2].bytes, Bytes{3});
    EXPECT_EQ(parts.writes.back().bytes, (Bytes{0x34, 0x12}));
    EXPECT_TRUE(game_image::check_apart(parts.parts));
}

// The reported parts of an image cover exactly the stretches that the write changes.
TEST(GameImageSongParts, CoverWhatTheWriteChanges) {
    using Span = std::pair<std::int64_t, std::int64_t>;
    auto merged = [](std::vector<Span> spans) {
        std::sort(spans.begin(), spans.end());
        std::vector<Span> out;
        for (const auto& s : spans) {
            if (!out.empty() && s.first <= out.back().second) {
                out.back().second = std::max(out.back().second, s.second);
            } else {
                out.push_back(s);
            }
        }
        return out;
    };
    const score::Song song = compiled("#WAVE 40,1; #DRUM b,1,2,3; [2 c | d ] $ e;");
    for (std::int64_t drum_table : {std::int64_t{-1}, std::int64_t{0x300}}) {
        const game_image::SongParts parts =
            game_image::song_parts(song, {0x1000, 0x10, 0x100, drum_table, 4});
        std::vector<Span> written, reported;
        for (const auto& r : game_image::coalesce(parts.writes))
            written.emplace_back(r.offset, r.offset + std::int64_t(r.bytes.size()));
        for (const auto& part : parts.parts)
            reported.emplace_back(part.offset, part.offset + part.size);
        EXPECT_EQ(merged(reported), written) << drum_table;
        EXPECT_EQ(reported.size(), drum_table < 0 ? 3u : 4u);
    }
}

// -o same and -o auto answer where the block goes; the address they are given stays as it is.
TEST(ScorewrightPlacement, SameAndAutoReturnWhereTheBlockGoes) {
    support::RomImage rom;
    rom.song_count(2)
        .song(0, 0x80000, support::length_prefixed(0x30, support::pattern(0x2E, 1)))
        .song(1, 0x90000, support::length_prefixed(0x10B, support::pattern(0x109, 2)));
    const formats::ImageMap map = formats::map_image(rom.bytes());
    const game_image::SongAddress address{0, formats::kGameSpcTableOffset,
                                          formats::kGameInstrumentTableOffset,
                                          formats::kGameDrumTableOffset, 1};
    auto same = scorewright::resolve_same_offset(map, address, "1");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->offset, 0x90000);
    EXPECT_TRUE(same->in_place);

    const formats::FreeRange free[] = {{0xE0000, 0xEFFFF}};
    auto kept = scorewright::resolve_auto_offset(map, 0x100, address, free);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->offset, 0x90000);
    EXPECT_TRUE(kept->in_place);
    auto moved = scorewright::resolve_auto_offset(map, 0x200, address, free);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->offset, 0xE0000);
    EXPECT_FALSE(moved->in_place);
    EXPECT_EQ(address.spc_offset, 0);

    game_image::SongAddress not_counted = address;
    not_counted.index = 2;
    auto none = scorewright::resolve_same_offset(map, not_counted, "2");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.refusal().message,
              "\nsong 02 is not in the image: it has 2 songs, so -o same finds no block to "
              "replace.\n");
}

// The guard of the game's tables: a write within its own entry changes no table, one a byte
// off changes its table (another song's entry), one past the room the next table; an image
// without the tables guards nothing.
TEST(GameImageTableGuard, OwnEntriesOnlyAndOnlyInAnImageThatHoldsTheTables) {
    using game_image::TableEntry;
    const formats::ImageMap map = formats::map_image(support::RomImage().song_count(2).bytes());
    ASSERT_TRUE(map.holds_game_tables());
    auto tables = [&](formats::ImageSpan span, std::optional<TableEntry> own) {
        std::vector<std::string> names;
        for (const formats::MapRegion* r : game_image::tables_under(map, span, own))
            names.push_back(r->name());
        return names;
    };
    using Names = std::vector<std::string>;
    const TableEntry song1{GameTable::instruments, 1};
    EXPECT_EQ(tables({layout::kInstruments + 32, 32}, song1), Names{});
    EXPECT_EQ(tables({layout::kInstruments + 33, 32}, song1), Names{"instrument table"});
    EXPECT_EQ(tables({layout::kInstruments + 32, 32}, std::nullopt), Names{"instrument table"});
    EXPECT_EQ(tables({layout::kSampleAdsr + 0x6A, 3}, TableEntry{GameTable::spc_pointers, 2}),
              (Names{"sample ADSR table"}));
    // Entry 83 of the SPC pointer table is the instrument table's first bytes.
    const TableEntry beyond{GameTable::spc_pointers, formats::kGameSongRoom};
    EXPECT_FALSE(game_image::entry_span(beyond));
    EXPECT_EQ(tables({layout::kSpcPointers + 3 * 83, 3}, beyond), Names{"instrument table"});
    EXPECT_EQ(tables({layout::kSongCount, 1}, TableEntry{GameTable::song_count, 0}), Names{});
    EXPECT_EQ(tables({0x80000, 0x100}, std::nullopt), Names{});

    const formats::ImageMap small = formats::map_image(Bytes(0x72000));
    EXPECT_FALSE(small.holds_game_tables());
    EXPECT_TRUE(game_image::tables_under(small, {layout::kSampleAdsr, 2}, std::nullopt).empty());
}

} // namespace
