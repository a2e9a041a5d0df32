// scorewright against the image as a whole: its own parts never written over each other, and
// with the game layout nothing of another song, a sample or a table overwritten unseen; songs
// replaced in place (-o same) or appended with the count raised.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include "formats/bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace layout = support::rom_layout;
using support::Bytes;
using support::RomImage;
using Args = std::vector<std::string>;

// "c;" compiles to a 40-byte block.
constexpr const char* kScore = "c;";
constexpr int kBlockSize = 40;
constexpr const char* kCompiled =
    "\nParsing header...\n\nParsing channel 1...\nChannel length: 16 ";

// Two songs and a sample, apart from each other: song 00 is 48 bytes, song 01 267.
RomImage game_image() {
    RomImage rom;
    rom.song_count(2)
        .song(0, 0x80000, support::length_prefixed(0x30, support::pattern(0x2E, 1)))
        .song(1, 0x90000, support::length_prefixed(0x10B, support::pattern(0x109, 2)))
        .sample(0, 0xA0000, support::length_prefixed(support::pattern(18, 3)))
        .volume(0, 0x0101)
        .volume(1, 0x0202);
    return rom;
}

class ScorewrightMap : public ::testing::Test {
  protected:
    void SetUp() override {
        support::write_text(dir_ / "song.mml", kScore);
        ASSERT_TRUE(game_image().write((dir_ / "game.rom").string()));
        before_ = image();
    }
    support::ProcessResult run(Args args) {
        Args full = {"-m", "song.mml", "-r", "game.rom"};
        full.insert(full.end(), args.begin(), args.end());
        return support::run_program(SCOREWRIGHT_BIN, full, dir_.path());
    }
    // The run is refused with this message, under -n as well, and the image is unchanged.
    void expect_refused(const Args& args, const std::string& message) {
        for (bool dry : {false, true}) {
            Args with = args;
            if (dry) with.push_back("-n");
            auto result = run(with);
            EXPECT_EQ(result.out, kCompiled + message) << (dry ? "-n" : "");
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(image(), before_) << "changed by " << with.back();
        }
    }
    Bytes image() const { return support::read_bytes(dir_ / "game.rom"); }
    support::ProcessResult dump() {
        fs::create_directories(dir_ / "out/spc");
        fs::create_directories(dir_ / "out/sample");
        return support::run_program(ROMSIFTER_BIN, {"game.rom"}, dir_.path());
    }
    Bytes file(const std::string& name) const { return support::read_bytes(dir_ / name); }

    support::TempDir dir_;
    Bytes before_;
};

// Whatever the offsets, the song's own four parts never land on each other: the first
// overlapping pair in the checking order is named.
TEST_F(ScorewrightMap, RefusesPartsThatOverlapEachOther) {
    struct Case {
        Args args;
        const char* message;
    };
    const Case cases[] = {
        {{"-I", "0x70E11", "-d", "0x71871", "-S", "0x70D18", "-o", "0x70D00", "-i", "0"},
         "\nThe SPC data at offset 0x70D00 (40 bytes) overlaps the SPC pointer at offset "
         "0x70D18!\n"},
        {{"-I", "0x1000", "-d", "0x1010", "-S", "0x2000", "-o", "0x3000", "-i", "0"},
         "\nThe instrument table record at offset 0x1000 (32 bytes) overlaps the drum set record "
         "at offset 0x1010!\n"},
        {{"-I", "0x1000", "-S", "0x101F", "-o", "0x3000", "-i", "0"},
         "\nThe instrument table record at offset 0x1000 (32 bytes) overlaps the SPC pointer at "
         "offset 0x101F!\n"},
        {{"-I", "0x1000", "-d", "0x2000", "-S", "0x3000", "-o", "0x1FF0", "-i", "0"},
         "\nThe drum set record at offset 0x2000 (36 bytes) overlaps the SPC data at offset "
         "0x1FF0!\n"},
    };
    for (const auto& c : cases) expect_refused(c.args, c.message);
}

// The game's image has 62 samples: a #WAVE beyond them is worth a word, the last one is not.
TEST_F(ScorewrightMap, WaveBeyondTheImagesSamplesWarnsUnderL) {
    support::write_text(dir_ / "song.mml", "#WAVE 32,62;\n#WAVE 33,63;\nc;");
    auto result = run({"-L", "-o", "same", "-i", "0", "-n"});
    EXPECT_EQ(result.err, "song.mml:2:10: warning: #WAVE names sample 63 (3F), but the image has "
                          "62 samples (01 to 3E)\n"
                          "     2 | #WAVE 33,63;\n"
                          "       |          ^\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(ScorewrightMap, RefusesToOverwriteAnotherSongSampleOrTable) {
    struct Case {
        Args args;
        const char* message;
    };
    const Case cases[] = {
        {{"-L", "-o", "0x8FFF0", "-i", "0"},
         "\nThe SPC data at offset 0x8FFF0 (40 bytes) would overwrite song 01 at "
         "0x90000-0x9010A!\n"},
        // The same offsets typed out, without a drum set table: the map applies as well.
        {{"-S", "0x70D18", "-I", "0x70E11", "-o", "0x9FFF0", "-i", "1"},
         "\nThe SPC data at offset 0x9FFF0 (40 bytes) would overwrite sample 01 at "
         "0xA0000-0xA0013!\n"},
        {{"-L", "-o", "0x7241D", "-i", "1"},
         "\nThe SPC data at offset 0x7241D (40 bytes) would overwrite the volume table at "
         "0x7241D-0x724C2!\n"},
        {{"-L", "-o", "0x80010", "-i", "1"},
         "\nThe SPC data at offset 0x80010 (40 bytes) would overwrite song 00 at "
         "0x80000-0x8002F!\n"},
    };
    for (const auto& c : cases) expect_refused(c.args, c.message);
    auto result = run({"-L", "-o", "0x8FFF0", "-i", "0"});
    EXPECT_EQ(result.err, "scorewright: nothing was written; romsifter --list shows the image's "
                          "unused stretches, and --force writes anyway\n");
}

TEST_F(ScorewrightMap, ForceWritesAnywayAndSaysWhatItOverwrote) {
    auto result = run({"-L", "-o", "0x8FFF0", "-i", "0", "--force"});
    EXPECT_EQ(result.out, std::string(kCompiled) + "\nWriting SPC header bytes...\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "scorewright: warning: wrote the SPC data at offset 0x8FFF0 (40 bytes) "
                          "over song 01 at 0x90000-0x9010A (--force)\n");
    Bytes now = image();
    EXPECT_EQ(now[0x8FFF0], kBlockSize);
    EXPECT_EQ(now[0x90000 + 1], 0); // the block's header runs on into song 01
}

// The game's tables are guarded with or without -L: a mistyped table offset (or one of
// another layout) that puts a part over the count byte, a sample table or another song's
// entry is refused, naming the table and the offset the game has it at.
TEST_F(ScorewrightMap, GuardsEveryTableWithOrWithoutGameLayout) {
    struct Case {
        Args args;
        const char* message;
        const char* hint; // on standard error, before the way out
    };
    const Case cases[] = {
        {{"-S", "0x70AE9", "-I", "0xB0000", "-o", "0xB1000", "-i", "0"},
         "\nThe SPC pointer at offset 0x70AE9 (3 bytes) would overwrite the song count byte at "
         "0x70AE9-0x70AE9 and the sample pointer table at 0x70AEA-0x70BA3!\n",
         "-S 0x70AE9 lies in the song count byte; the game's SPC pointer table is at 0x70D18"},
        {{"-S", "0x70B00", "-I", "0xB0000", "-o", "0xB1000", "-i", "0"},
         "\nThe SPC pointer at offset 0x70B00 (3 bytes) would overwrite the sample pointer table "
         "at 0x70AEA-0x70BA3!\n",
         "-S 0x70B00 lies in the sample pointer table; the game's SPC pointer table is at 0x70D18"},
        {{"-S", "0x70BA4", "-I", "0xB0000", "-o", "0xB1000", "-i", "1"},
         "\nThe SPC pointer at offset 0x70BA7 (3 bytes) would overwrite the sample loop table at "
         "0x70BA4-0x70C1F!\n",
         "-S 0x70BA4 lies in the sample loop table; the game's SPC pointer table is at 0x70D18"},
        {{"-S", "0x70C20", "-I", "0xB0000", "-o", "0xB1000", "-i", "1"},
         "\nThe SPC pointer at offset 0x70C23 (3 bytes) would overwrite the sample pitch table at "
         "0x70C20-0x70C9B!\n",
         "-S 0x70C20 lies in the sample pitch table; the game's SPC pointer table is at 0x70D18"},
        // The attacker's typo: 0x70D00 for 0x70D18.
        {{"-S", "0x70D00", "-I", "0x70E11", "-d", "0x71871", "-o", "0x80000", "-i", "2"},
         "\nThe SPC pointer at offset 0x70D06 (3 bytes) would overwrite the sample ADSR table at "
         "0x70C9C-0x70D17!\n",
         "-S 0x70D00 lies in the sample ADSR table; the game's SPC pointer table is at 0x70D18"},
        // Song 01's entries are not song 00's, whatever table they are in.
        {{"-S", "0x70D1B", "-I", "0xB0000", "-o", "0xB1000", "-i", "0"},
         "\nThe SPC pointer at offset 0x70D1B (3 bytes) would overwrite the SPC pointer table at "
         "0x70D18-0x70E10!\n",
         "-S 0x70D1B lies in the SPC pointer table; the game's SPC pointer table is at 0x70D18"},
        {{"-S", "0x70D18", "-I", "0x70E31", "-o", "0xB1000", "-i", "0"},
         "\nThe instrument table record at offset 0x70E31 (32 bytes) would overwrite the "
         "instrument table at 0x70E11-0x71870!\n",
         "-I 0x70E31 lies in the instrument table; the game's instrument table is at 0x70E11"},
        {{"-S", "0x70D18", "-I", "0x70E11", "-d", "0x71872", "-o", "0xB1000", "-i", "0"},
         "\nThe drum set record at offset 0x71872 (36 bytes) would overwrite the drum set table "
         "at 0x71871-0x7241C!\n",
         "-d 0x71872 lies in the drum set table; the game's drum set table is at 0x71871"},
        {{"-S", "0xB0000", "-I", "0x72400", "-o", "0xB1000", "-i", "0"},
         "\nThe instrument table record at offset 0x72400 (32 bytes) would overwrite the drum "
         "set table at 0x71871-0x7241C and the volume table at 0x7241D-0x724C2!\n",
         "-I 0x72400 lies in the drum set table; the game's instrument table is at 0x70E11"},
        // An entry beyond the table's room for 83 songs is the next table's.
        {{"-S", "0x70D18", "-I", "0xB0000", "-o", "0xB1000", "-i", "90"},
         "\nThe SPC pointer at offset 0x70E26 (3 bytes) would overwrite the instrument table at "
         "0x70E11-0x71870!\n",
         "-S 0x70D18 puts song 5A's SPC pointer at 0x70E26, in the instrument table; the game's "
         "SPC pointer table is at 0x70D18"},
    };
    const std::string way_out = "scorewright: nothing was written; romsifter --list shows the "
                                "image's unused stretches, and --force writes anyway\n";
    for (const auto& c : cases) {
        expect_refused(c.args, c.message);
        auto result = run(c.args);
        EXPECT_EQ(result.err, "scorewright: " + std::string(c.hint) + "\n" + way_out);
    }
    // --force writes it and says what it overwrote.
    auto forced = run({"-S", "0x70D00", "-I", "0x70E11", "-o", "0x80000", "-i", "2", "--force"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "scorewright: warning: wrote the SPC pointer at offset 0x70D06 (3 "
                          "bytes) over the sample ADSR table at 0x70C9C-0x70D17 (--force)\n");
    Bytes after = image();
    EXPECT_EQ(Bytes(after.begin() + 0x70D06, after.begin() + 0x70D09), (Bytes{0x00, 0x00, 0xC8}));
    // The song's own entries are its own without -L too: a drum set table of its own elsewhere.
    auto own = run({"-S", "0x70D18", "-I", "0x70E11", "-d", "0xB2000", "-o", "0xB1000", "-i", "1"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
}

// A decimal offset most likely meant as hexadecimal is named with both readings: one whose
// digits make a round hexadecimal offset, or one below the music of an image of the game.
// The run goes on; an offset typed in hexadecimal, or decimal as the game has it, is no fault.
TEST_F(ScorewrightMap, WarnsOfADecimalOffsetMeantAsHexadecimal) {
    struct Case {
        Args args;
        const char* err;
    };
    const Case cases[] = {
        {{"-L", "-o", "80000", "-i", "1", "--force"},
         "scorewright: warning: -o 80000 is 0x13880; write 0x80000 for hexadecimal\n"},
        {{"-L", "--spc-offset=81234", "-i", "1"},
         "scorewright: warning: --spc-offset 81234 is 0x13D52, below the image's music (0x70AE9 "
         "on); write 0x81234 for hexadecimal\n"},
        {{"-S", "0x70D18", "-I", "462353", "-o", "0xB0000", "-i", "1"}, ""},
        {{"-L", "-o", "0x13880", "-i", "1"}, ""},
        {{"-L", "-o", "720896", "-i", "1"}, ""}, // 0xB0000
    };
    for (const auto& c : cases) {
        auto result = run(c.args);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.err, c.err) << c.args[2];
        ASSERT_TRUE(game_image().write((dir_ / "game.rom").string()));
    }
    // An image without the game's tables has no music to be below; a round reading still counts.
    support::write_bytes(dir_ / "game.rom", Bytes(0x20000));
    auto small = run({"-S", "0x100", "-I", "0x200", "-o", "1000", "-i", "0"});
    EXPECT_EQ(small.err, "scorewright: warning: -o 1000 is 0x3E8; write 0x1000 for hexadecimal\n");
    small = run({"-S", "0x100", "-I", "0x200", "-o", "1234", "-i", "0"});
    EXPECT_EQ(small.err, "");
    // samplewright's offset alike.
    ASSERT_TRUE(game_image().write((dir_ / "game.rom").string()));
    support::write_bytes(dir_ / "one.brr", {9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    auto sample = support::run_program(
        SAMPLEWRIGHT_BIN, {"-r", "game.rom", "-s", "3", "-o", "80000", "one.brr"}, dir_.path());
    EXPECT_EQ(sample.err, "samplewright: warning: -o 80000 is 0x13880; write 0x80000 for "
                          "hexadecimal\n");
    EXPECT_EQ(sample.status, 0);
}

// An image too small for the game's tables is no image of the game layout: its bytes at the
// tables' offsets are anyone's.
TEST_F(ScorewrightMap, LeavesImagesWithoutTheGameTablesAlone) {
    support::write_bytes(dir_ / "game.rom", Bytes(0x72000));
    auto result = run({"-S", "0x70D00", "-I", "0x70E11", "-o", "0x71000", "-i", "2", "--quiet"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(image()[0x70D08], 0xC7); // 0x71000 + 0xC00000, high byte
}

// A song's own old block is its to replace; -o same puts the new one right there.
TEST_F(ScorewrightMap, SameOffsetReplacesTheOldBlockWhenItFits) {
    auto result = run({"-L", "-o", "same", "-i", "1", "-v"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("  SPC data block           at 0x90000, 40 bytes\n"
                              "  SPC pointer table entry  at 0x70D1B, 3 bytes (pointer 0xC90000)\n"
                              "  song count 2 before, 2 after (room for 83)\n"
                              "  the SPC data block sits in 0x80030-0x9FFFF (131024 bytes), a "
                              "stretch not known to hold music\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(image()[0x90000], kBlockSize);
    // An explicit offset inside the old block is as good.
    EXPECT_EQ(run({"-L", "-o", "0x90010", "-i", "1"}).status, 0);

    support::write_text(dir_ / "song.mml", "c d e f g a b > c d e f g;");
    before_ = image();
    auto misfit = run({"-L", "-o", "same", "-i", "0"});
    EXPECT_EQ(misfit.out.substr(misfit.out.rfind('\n', misfit.out.size() - 2)),
              "\nThe SPC data (52 bytes) does not fit in the place of song 00 at 0x80000 (48 "
              "bytes)!\n");
    EXPECT_EQ(misfit.status, 255);
    EXPECT_EQ(image(), before_);
}

// -o auto: in its place while the block fits there, else into the best fit of the declared
// ranges, and the song's pointer with it; said on standard error.
TEST_F(ScorewrightMap, AutoOffsetKeepsThePlaceOrMovesIntoDeclaredFreeSpace) {
    const Args free = {"-L", "-o", "auto", "--free", "0xB0000-0xB0FFF", "--free=0xB2000-0xB2040"};
    Args into_song_1 = free;
    into_song_1.insert(into_song_1.end(), {"-i", "1"});
    auto kept = run(into_song_1);
    ASSERT_EQ(kept.status, 0) << kept.out;
    EXPECT_EQ(kept.err, "scorewright: -o auto: song 01 (40 bytes) stays in its place at 0x90000\n");
    EXPECT_EQ(image()[0x90000], kBlockSize);

    // 52 bytes outgrow song 00's 48-byte place.
    support::write_text(dir_ / "song.mml", "c d e f g a b > c d e f g;");
    Args into_song_0 = free;
    into_song_0.insert(into_song_0.end(), {"-i", "0"});
    auto moved = run(into_song_0);
    ASSERT_EQ(moved.status, 0) << moved.out;
    EXPECT_EQ(
        moved.err,
        "scorewright: -o auto: song 00 (52 bytes) goes into declared free space at 0xB2000\n");
    const Bytes after = image();
    EXPECT_EQ(after[0xB2000], 52);
    EXPECT_EQ(formats::load_u24le(&after[0x70D18]), 0xCB2000u);
    EXPECT_TRUE(std::equal(after.begin() + 0x80000, after.begin() + 0x80030,
                           before_.begin() + 0x80000)); // the old place is left as it was
}

TEST_F(ScorewrightMap, AutoOffsetRefusals) {
    expect_refused({"-L", "-o", "auto", "-i", "2"},
                   "\nsong 02 (40 bytes) fits neither its place nor the declared free space: the "
                   "largest free stretch is 0 bytes; declare more with --free.\n");
    expect_refused({"-I", "0x1000", "-S", "0x2000", "-o", "auto", "-i", "0"},
                   "\n-o auto needs the game layout: give -L, or -S 0x70D18 -I 0x70E11 (with -d "
                   "0x71871 or no -d).\n");
    for (const char* bad : {"0xB0000", "0x20-0x10"}) {
        auto result = run({"-L", "-o", "auto", "--free", bad, "-i", "0"});
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.out.find(std::string("--free takes FIRST-LAST, two file offsets with "
                                              "FIRST <= LAST (0xE0000-0xEFFFF); '") +
                                  bad + "' is not one."),
                  std::string::npos)
            << result.err << result.out;
    }
    auto without_auto = run({"-L", "-o", "0xB0000", "--free", "0xB0000-0xB00FF", "-i", "0"});
    EXPECT_EQ(without_auto.status, 255);
    EXPECT_EQ(image(), before_);
}

TEST_F(ScorewrightMap, SameOffsetNeedsTheSongsBlock) {
    expect_refused({"-L", "-o", "same", "-i", "2", "--volume", "1"},
                   "\nsong 02 is not in the image: it has 2 songs, so -o same finds no block to "
                   "replace.\n");
    expect_refused({"-I", "0x1000", "-S", "0x2000", "-o", "same", "-i", "0"},
                   "\n-o same needs the game layout: give -L, or -S 0x70D18 -I 0x70E11 (with -d "
                   "0x71871 or no -d).\n");
    // An image too small for its tables has no songs to count: that is what is said.
    ASSERT_TRUE(RomImage(0x70000).write((dir_ / "game.rom").string()));
    before_ = image();
    expect_refused({"-L", "-o", "same", "-i", "0"},
                   "\nThe ROM image (458752 bytes) is too small for the music tables: at least "
                   "462104 bytes needed, so -o same finds no block to replace.\n");
}

// The index equal to the count appends: count byte, volume word and the song in one update,
// and the extractor then finds the new song.
TEST_F(ScorewrightMap, AppendingRaisesTheCountAndSetsTheVolume) {
    expect_refused({"-L", "-o", "0xB0000", "-i", "2"},
                   "\nSong 02 is a new song (the image has 2 songs): give its volume word with "
                   "--volume N (0 to 65535).\n");
    auto result = run({"-L", "-o", "0xB0000", "-i", "2", "--volume", "0x1234", "-n"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("  song count byte          at 0x70AE9, 1 byte (2 to 3)\n"
                              "  volume word              at 0x72421, 2 bytes (0x1234)\n"
                              "  song count 2 before, 3 after (room for 83)\n"
                              "  the SPC data block sits in 0xA0014-0xFFFFF (393196 bytes), a "
                              "stretch not known to hold music\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(image(), before_);

    result = run({"-L", "-o", "0xB0000", "-i", "2", "--volume", "0x1234"});
    EXPECT_EQ(result.status, 0) << result.out;
    Bytes now = image();
    EXPECT_EQ(now[layout::kSongCount], 3);
    EXPECT_EQ(now[layout::kVolumes + 4], 0x34);
    EXPECT_EQ(now[layout::kVolumes + 5], 0x12);
    EXPECT_EQ(now[layout::kVolumes + 2], 0x02); // song 01's word is untouched

    auto dumped = dump();
    EXPECT_EQ(dumped.status, 0);
    Bytes block = file("out/spc/02");
    ASSERT_EQ(block.size(), std::size_t(kBlockSize + 2));
    EXPECT_EQ(Bytes(block.begin(), block.begin() + kBlockSize),
              Bytes(now.begin() + 0xB0000, now.begin() + 0xB0000 + kBlockSize));
    EXPECT_EQ(file("out/spc/02.volume"), Bytes({0x34, 0x12}));

    // --volume appends: at the index of a song that exists (another run may have appended
    // it meanwhile) the run is refused, and that song's volume word is never touched.
    before_ = image();
    expect_refused({"-L", "-o", "same", "-i", "2", "--volume", "7"},
                   "\nSong 02 is in the image already: the image has 3 songs, so the next new "
                   "song is 03 (--volume appends a song).\n");
}

// --force lets the block over the image's tables, but never over the count byte and volume
// word that the same run writes for its appended song.
TEST_F(ScorewrightMap, ForceNeverLetsPartsOfOneRunOverlap) {
    for (bool force : {false, true}) {
        Args args = {"-L", "-o", "0x70AE0", "-i", "2", "--volume", "1"};
        if (force) args.push_back("--force");
        auto result = run(args);
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.out.find("overlaps the song count byte at offset 0x70AE9!"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(image(), before_);
    }
}

TEST_F(ScorewrightMap, RefusesAGapOfSongsOrAnIndexBeyondTheRoom) {
    expect_refused({"-L", "-o", "0xB0000", "-i", "3", "--volume", "1"},
                   "\nSong 03 would leave a gap: the image has 2 songs (room for 83), so the next "
                   "new song is 02.\n");
    expect_refused({"-L", "-o", "0xB0000", "-i", "83", "--volume", "1"},
                   "\nSong 83 (53) is beyond the tables' room: the image has 2 songs and "
                   "room for 83 (00 to 52).\n");
}

TEST_F(ScorewrightMap, GameLayoutOptionAndVolumeAreChecked) {
    auto result = run({"-L", "-S", "0x100", "-o", "0xB0000", "-i", "0"});
    EXPECT_EQ(result.out, "\nThe game layout (-L) has this table at 0x70D18, not at 0x100 (-S).\n");
    EXPECT_EQ(result.status, 255);
    result = run({"-L", "-o", "0xB0000", "-i", "2", "--volume", "65536"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "scorewright: invalid value '65536' after '--volume': a number from 0 to 0xFFFF\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(image(), before_);
}

} // namespace
