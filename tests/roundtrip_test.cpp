// A song compiled into an image comes back out of it: the extractor copies the block's length
// word and as many bytes as it says after the word, so the dump is the block plus two bytes.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

namespace {

using support::Bytes;

TEST(ToolkitRoundTrip, CompiledSongComesBackOutOfTheImage) {
    support::TempDir dir;
    std::filesystem::create_directories(dir / "out/spc");
    std::filesystem::create_directories(dir / "out/sample");
    const std::uint32_t song_offset = 0x90000;
    support::RomImage image;
    const Bytes after = {0xAB, 0xCD};
    image.song_count(2).put(song_offset + 44, after); // right after the 44-byte block below
    ASSERT_TRUE(image.write((dir / "game.rom").string()));
    support::write_text(dir / "song.mml", "#WAVE 40,3;\n#DRUM g+,7,8,9;\nc [2 d ] ;");

    namespace layout = support::rom_layout;
    auto compiled = support::run_program(
        SCOREWRIGHT_BIN,
        {"-m", "song.mml", "-r", "game.rom", "-I", std::to_string(layout::kInstruments), "-d",
         std::to_string(layout::kDrumSets), "-S", std::to_string(layout::kSpcPointers), "-o",
         std::to_string(song_offset), "-i", "1"},
        dir.path());
    ASSERT_EQ(compiled.status, 0) << compiled.out;
    auto dumped = support::run_program(ROMSIFTER_BIN, {"game.rom"}, dir.path());
    ASSERT_EQ(dumped.status, 0) << dumped.out;

    Bytes rom = support::read_bytes(dir / "game.rom");
    Bytes block(rom.begin() + song_offset, rom.begin() + song_offset + 44);
    EXPECT_EQ(block[0], 44);
    Bytes expected_song = block;
    expected_song.insert(expected_song.end(), after.begin(), after.end());
    EXPECT_EQ(support::read_bytes(dir / "out/spc/01"), expected_song);

    Bytes instrument(32, 0);
    instrument[2 * (40 - 32)] = 3;
    EXPECT_EQ(support::read_bytes(dir / "out/spc/01.instrument"), instrument);
    Bytes drum(36, 0);
    drum[24] = 7, drum[25] = 8, drum[26] = 9;
    EXPECT_EQ(support::read_bytes(dir / "out/spc/01.drum"), drum);
    // Song 00 was never compiled: its pointer is 0, which the extractor reads from offset 0.
    EXPECT_EQ(support::read_bytes(dir / "out/spc/00").size(), 2u);
}

} // namespace
