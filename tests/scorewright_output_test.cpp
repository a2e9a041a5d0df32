// Where a compiled song lands: in a ROM image, or in the song's files under out/spc/.
#include "scorewright/scorewright.h"
#include "scorewright/target.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A song as the compiler hands it on: one looping channel of two bytes, an instrument slot
// and a drum slot set by the header.
score::Song hand_made_song() {
    score::Song song;
    song.block.assign(formats::kSpcHeaderSize, 0);
    song.block.insert(song.block.end(), {0x04, 0xF6, 38, 0});
    song.instrument_record[3] = 9;
    song.drum_record[6] = 1;
    song.record_writes = {{score::Record::instrument, 3, 1, {9}}, {score::Record::drum, 6, 1, {1}}};
    song.channels = {{38, 38, 48}};
    return song;
}

TEST(ScorewrightTargets, ImageTargetWritesTheSongItIsHanded) {
    support::TempDir dir;
    support::write_bytes(dir / "game.rom", Bytes(0x2000, 0xEE));
    scorewright::Settings s;
    s.rom_file = (dir / "game.rom").string();
    s.instrument_table_offset = 0x100, s.drum_table_offset = 0x200, s.spc_table_offset = 0x10;
    s.spc_offset = 0x1000, s.spc_index = 2;
    const score::Song song = hand_made_song();
    std::ostringstream out, err;
    auto target = scorewright::make_target(s, err);
    ASSERT_TRUE(target->open());
    auto checked = target->check(song);
    ASSERT_TRUE(checked) << checked.refusal().message;
    auto written = target->write(song, out);
    ASSERT_TRUE(written) << written.refusal().message;
    target->report(song, true, out);

    Bytes expected(0x2000, 0xEE);
    std::fill_n(expected.begin() + 0x140, 32, 0); // instrument record 2
    expected[0x143] = 9;
    std::fill_n(expected.begin() + 0x248, 36, 0); // drum set record 2
    expected[0x24E] = 1;
    std::copy(song.block.begin(), song.block.end(), expected.begin() + 0x1000);
    expected[0x16] = 0x00, expected[0x17] = 0x10, expected[0x18] = 0xC0; // pointer 0xC01000
    EXPECT_EQ(support::read_bytes(dir / "game.rom"), expected);
    EXPECT_NE(out.str().find("  channel 1: start 38, 4 bytes, 48 ticks, loop point 38\n"),
              std::string::npos)
        << out.str();
}

// Changes the working directory for a test's lifetime: the song files go to out/spc/ there.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& to)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~WorkingDirectory() { std::filesystem::current_path(before_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path before_;
};

// -f names the files for the song's index; a -r path stays in the settings, unused.
TEST(ScorewrightTargets, SongFilesAreNamedForTheIndexWhateverRomFileSays) {
    support::TempDir dir;
    std::filesystem::create_directories(dir / "out/spc");
    WorkingDirectory in(dir.path());
    scorewright::Settings s;
    s.individual_file = true;
    s.rom_file = "game.rom";
    s.spc_index = 0x2A;
    s.spc_offset = s.instrument_table_offset = s.drum_table_offset = s.spc_table_offset = 0;
    const score::Song song = hand_made_song();
    std::ostringstream out, err;
    auto target = scorewright::make_target(s, err);
    ASSERT_TRUE(target->open());
    ASSERT_TRUE(target->check(song));
    auto written = target->write(song, out);
    ASSERT_TRUE(written) << written.refusal().message;

    EXPECT_EQ(support::read_bytes("out/spc/2A"), song.block);
    EXPECT_EQ(support::read_bytes("out/spc/2A.instrument"),
              Bytes(song.instrument_record.begin(), song.instrument_record.end()));
    EXPECT_EQ(support::read_bytes("out/spc/2A.drum"),
              Bytes(song.drum_record.begin(), song.drum_record.end()));
    EXPECT_FALSE(std::filesystem::exists("game.rom"));
}

} // namespace
