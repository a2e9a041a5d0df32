#include "formats/image_map.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

namespace layout = support::rom_layout;
using formats::ProblemKind;
using formats::RegionKind;
using support::Bytes;
using support::RomImage;

// Two songs and two samples, apart from each other and from the tables.
RomImage healthy_image() {
    RomImage rom;
    rom.song_count(2)
        .song(0, 0x80000, support::length_prefixed(0x30, support::pattern(0x2E, 1)))
        .song(1, 0x90000, support::length_prefixed(0x10B, support::pattern(0x109, 2)))
        .sample(0, 0xA0000, support::length_prefixed(support::pattern(18, 3)))
        .sample(1, 0xA0100, support::length_prefixed(support::pattern(9, 4)));
    return rom;
}

std::vector<ProblemKind> kinds(const formats::ImageMap& map) {
    std::vector<ProblemKind> found;
    for (const auto& p : map.problems) found.push_back(p.kind);
    return found;
}

TEST(ImageMap, ListsTablesSongsAndSamples) {
    formats::ImageMap map = formats::map_image(healthy_image().bytes());
    ASSERT_EQ(map.song_count, 2);
    EXPECT_TRUE(map.problems.empty()) << map.problems.front().text;

    const formats::MapRegion* song = map.song(1);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->offset, 0x90000);
    EXPECT_EQ(song->size, 0x10B); // a song's first word is its whole block's length
    EXPECT_EQ(song->pointer, 0xC90000u);
    EXPECT_EQ(song->described(), "song 01 at 0x90000-0x9010A");

    const formats::MapRegion* sample = map.sample(2);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->size, 2 + 9); // a sample's word counts the bytes after it
    EXPECT_EQ(sample->name(), "sample 02");
    EXPECT_EQ(map.sample(3), nullptr); // pointer 0: no data
    EXPECT_EQ(map.song(2), nullptr);   // beyond the count

    const formats::MapRegion* table = map.overlapping(0x70E11 + 32 * 5, 1).at(0);
    EXPECT_EQ(table->name(), "instrument table");
    EXPECT_EQ(table->size, 83 * 32);
}

TEST(ImageMap, UnusedStretchesLieBetweenRegionsAndAfterTheLast) {
    formats::ImageMap map = formats::map_image(healthy_image().bytes());
    std::vector<formats::Stretch> unused = map.unused();
    ASSERT_GE(unused.size(), 2u);
    EXPECT_EQ(unused.front().offset, 0x7241D + 83 * 2); // the volume table's room ends
    EXPECT_EQ(unused.front().size, 0x80000 - unused.front().offset);
    EXPECT_EQ(unused.back().offset, 0xA0100 + 11);
    EXPECT_TRUE(unused.back().to_image_end);

    auto room = map.room_around(0x80000, 0x40, std::vector{map.song(0)});
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->offset, unused.front().offset);
    EXPECT_EQ(room->offset + room->size, 0x90000);
    EXPECT_FALSE(map.room_around(0x80000, 0x40).has_value()); // its own block is in the way
}

TEST(ImageMap, FindsEachKindOfFault) {
    struct Case {
        const char* what;
        RomImage rom;
        ProblemKind expected;
    };
    Bytes item = support::length_prefixed(support::pattern(0x40, 9));
    std::vector<Case> cases;
    cases.push_back({"too small for its tables", RomImage(0x70000), ProblemKind::image_too_small});
    cases.push_back({"cut inside the song tables", RomImage(0x71000).song_count(1),
                     ProblemKind::image_too_small});
    RomImage past_end(0xA0000);
    past_end.song_count(1).song(0, 0x9FFF0, item);
    cases.push_back({"song past the end", past_end, ProblemKind::past_end});
    RomImage overlap = healthy_image();
    overlap.sample(5, 0x90080, item);
    cases.push_back({"sample inside a song", overlap, ProblemKind::overlap});
    RomImage over_table = healthy_image();
    over_table.song(1, 0x70D00, support::length_prefixed(0x20, {}));
    cases.push_back({"song over the pointer table", over_table, ProblemKind::overlap});
    RomImage crowded = healthy_image();
    crowded.song_count(90);
    cases.push_back({"count beyond the room", crowded, ProblemKind::count_beyond_room});

    for (const auto& c : cases) {
        formats::ImageMap map = formats::map_image(c.rom.bytes());
        std::vector<ProblemKind> found = kinds(map);
        EXPECT_NE(std::find(found.begin(), found.end(), c.expected), found.end()) << c.what;
    }
}

// Entries that lead to the very same item share it (a common silence): no fault.
TEST(ImageMap, SamplesMayShareOneItem) {
    RomImage rom = healthy_image();
    rom.sample(7, 0xA0100, support::length_prefixed(support::pattern(9, 4)));
    formats::ImageMap map = formats::map_image(rom.bytes());
    EXPECT_TRUE(map.problems.empty()) << map.problems.front().text;
    EXPECT_EQ(map.sample(8)->offset, map.sample(2)->offset);
}

TEST(ImageMap, NamesBothSidesOfAnOverlapAndTheNeededSize) {
    RomImage rom = healthy_image();
    rom.sample(5, 0x90080, support::length_prefixed(support::pattern(0x40, 9)));
    formats::ImageMap map = formats::map_image(rom.bytes());
    ASSERT_EQ(map.problems.size(), 1u);
    EXPECT_EQ(map.problems[0].text,
              "song 01 at 0x90000-0x9010A overlaps sample 06 at 0x90080-0x900C1");

    formats::ImageMap small = formats::map_image(RomImage(0x71000).song_count(3).bytes());
    EXPECT_EQ(small.tables_needed(), 0x7241D + 2 * 3);
    EXPECT_FALSE(formats::map_image(RomImage(0x1000).bytes()).song_count.has_value());
}

// A reader over an image in memory that counts its reads and notes how far they reach.
struct CountingReader {
    const Bytes& image;
    int reads = 0;
    std::int64_t furthest = 0;
    io::ImageReader reader() {
        return io::ImageReader(
            std::int64_t(image.size()), [this](std::int64_t offset, std::span<std::uint8_t> bytes) {
                ++reads;
                furthest = std::max(furthest, offset + std::int64_t(bytes.size()));
                std::copy_n(image.begin() + offset, bytes.size(), bytes.begin());
                return std::optional<std::size_t>(bytes.size());
            });
    }
};

TEST(ImageMap, NeverReadsPastTheImage) {
    Bytes image = healthy_image().bytes();
    image.resize(0x90004); // song 01 cut after its first bytes; the samples lie beyond
    CountingReader counting{image};
    io::ImageReader reader = counting.reader();
    auto map = formats::map_image(reader);
    ASSERT_TRUE(map.has_value());
    EXPECT_LE(counting.furthest, std::int64_t(image.size()));
    // The samples' words lie past the end and read as zero; both they and the cut song are
    // named as reaching past it.
    ASSERT_NE(map->sample(1), nullptr);
    EXPECT_EQ(map->sample(1)->length_word, 0);
    EXPECT_EQ(kinds(*map), std::vector<ProblemKind>(3, ProblemKind::past_end));
}

// The tables take one read and the items' words are gathered: a full image of 83 songs and
// 62 samples, each packed after the other as games keep them, maps with as few reads as one of
// a single song.
TEST(ImageMap, ReadsTheImageInAHandfulOfCalls) {
    auto image_of = [](int songs) {
        RomImage rom;
        rom.song_count(std::uint8_t(songs));
        for (int i = 0; i < songs; ++i)
            rom.song(i, 0x80000 + 0x40 * std::uint32_t(i),
                     support::length_prefixed(0x40, support::pattern(0x3E, std::uint8_t(i))));
        for (int j = 0; j < layout::kSampleCount; ++j)
            rom.sample(j, 0xA0000 + 0x14 * std::uint32_t(j),
                       support::length_prefixed(support::pattern(18, std::uint8_t(j))));
        return rom.bytes();
    };
    std::vector<int> reads;
    for (int songs : {1, 83}) {
        Bytes image = image_of(songs);
        CountingReader counting{image};
        io::ImageReader reader = counting.reader();
        auto map = formats::map_image(reader);
        ASSERT_TRUE(map.has_value());
        EXPECT_EQ(map->regions.size(), std::size_t(9 + songs + layout::kSampleCount));
        EXPECT_EQ(map->song(songs - 1)->size, 0x40);
        EXPECT_EQ(map->sample(62)->size, 2 + 18);
        EXPECT_TRUE(map->problems.empty());
        reads.push_back(counting.reads);
    }
    EXPECT_EQ(reads[1], 3); // the tables, the songs' words, the samples' words
    EXPECT_EQ(reads[0], reads[1]);
}

TEST(ImageMap, AFailedReadGivesNoMap) {
    errno = 0;
    io::ImageReader failing(0x100000, [](std::int64_t, std::span<std::uint8_t>) {
        errno = EIO;
        return std::optional<std::size_t>();
    });
    EXPECT_FALSE(formats::map_image(failing).has_value());
    EXPECT_EQ(failing.error(), EIO);
}

} // namespace
