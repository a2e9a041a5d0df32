// scorescribe as a user runs it: on the files scorewright -f writes, on romsifter's dump (the
// block and two more bytes), and on a song in a ROM image; and its refusals.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using support::Bytes;
namespace layout = support::rom_layout;

// Runs the built programs as child processes in a fresh temporary directory and checks exit
// status, both output streams and the files left behind. The round trips make a full circle:
// scorewright compiles kScore, scorescribe turns the result back into text, and scorewright
// compiles that text again, which must give the same bytes. The refusal tests feed hand-built
// blocks, images or bad command lines, and expect status 255, an empty standard output and a
// message on standard error. Steps whose output a later step reads are checked with ASSERT, so a
// failure stops the test there.
const std::string kScore = "#WAVE 40,3;\n#DRUM g+,7,8,9;\nt120 @40 [2 c8 %b1,0xEB | d ] $ e ;\n"
                           "o3 /:3 c / d :/ ;\n";

support::ProcessResult scorescribe(const std::vector<std::string>& args,
                                   const support::TempDir& dir) {
    return support::run_program(SCORESCRIBE_BIN, args, dir.path());
}

// The offsets are passed in decimal, because std::to_string writes them so; scorewright and
// scorescribe take the same four options, which lets one list serve both.
std::vector<std::string> rom_options(int index) {
    return {"-I", std::to_string(layout::kInstruments), "-d", std::to_string(layout::kDrumSets),
            "-S", std::to_string(layout::kSpcPointers), "-i", std::to_string(index)};
}

TEST(ScorescribeCli, IndividualFilesComeBackByteForByte) {
    support::TempDir dir;
    // The two compiles get separate trees, so the second cannot overwrite the files it is compared
    // with.
    std::filesystem::create_directories(dir / "a/out/spc");
    std::filesystem::create_directories(dir / "b/out/spc");
    // kScore is chosen to be awkward: the argument 0xEB of "%b1,0xEB" is also the byte that closes
    // a channel, and it sits inside a loop with an exit, followed by a loop point and a second
    // channel.
    support::write_text(dir / "song.mml", kScore);
    ASSERT_EQ(
        support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "../song.mml", "-i", "15"}, dir / "a")
            .status,
        0);
    // The song file alone is named, yet the instrument and drum records must come back too, so
    // they have to be found beside it. Index 15 gives the name 0F.
    auto decompiled = scorescribe({"a/out/spc/0F", "-o", "back.mml"}, dir);
    ASSERT_EQ(decompiled.status, 0) << decompiled.out;
    EXPECT_EQ(decompiled.out, "");
    ASSERT_EQ(
        support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "../back.mml", "-i", "15"}, dir / "b")
            .status,
        0);
    for (const char* name : {"0F", "0F.instrument", "0F.drum"})
        EXPECT_EQ(support::read_bytes(dir / "b/out/spc" / name),
                  support::read_bytes(dir / "a/out/spc" / name))
            << name;
    auto to_stdout = scorescribe({"b/out/spc/0F"}, dir);
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.out, support::read_text(dir / "back.mml"));
}

TEST(ScorescribeCli, DumpAndRomModeGiveTheSameScoreThatCompilesBackIntoTheImage) {
    support::TempDir dir;
    std::filesystem::create_directories(dir / "out/spc");
    std::filesystem::create_directories(dir / "out/sample");
    support::RomImage image;
    image.song_count(2).put(0x90000, Bytes(0x200, 0x5A)); // bytes after the block are not zero
    ASSERT_TRUE(image.write((dir / "game.rom").string()));
    support::write_text(dir / "song.mml", kScore);
    // Both compiles put the song in slot 1 at 0x90000, so the image after each of them can be
    // compared whole.
    auto compile_args = [&](const std::string& score) {
        std::vector<std::string> args = {"-m", score, "-r", "game.rom", "-o", "0x90000"};
        for (const auto& option : rom_options(1)) args.push_back(option);
        return args;
    };
    ASSERT_EQ(support::run_program(SCOREWRIGHT_BIN, compile_args("song.mml"), dir.path()).status,
              0);
    Bytes compiled = support::read_bytes(dir / "game.rom");
    ASSERT_EQ(support::run_program(ROMSIFTER_BIN, {"game.rom"}, dir.path()).status, 0);

    // The dump's two extra bytes are 0x5A here, left from the fill above; the block's own length
    // word has to tell where the song stops.
    auto from_dump = scorescribe({"out/spc/01"}, dir);
    ASSERT_EQ(from_dump.status, 0) << from_dump.out;
    std::vector<std::string> args = {"-r", "game.rom", "-o", "rom.mml", "--annotate"};
    for (const auto& option : rom_options(1)) args.push_back(option);
    auto from_rom = scorescribe(args, dir);
    ASSERT_EQ(from_rom.status, 0) << from_rom.out;
    std::string annotated = support::read_text(dir / "rom.mml");
    // 0x0026 is 38, the block position right after the header, where channel 1 starts; tick 0 is
    // the time of its first command.
    EXPECT_NE(annotated.find("{ 0x0026, tick 0 }"), std::string::npos) << annotated;

    // Clear the song from the image, then compile the decompiled score back in.
    image.write((dir / "game.rom").string());
    support::write_text(dir / "back.mml", from_dump.out);
    ASSERT_EQ(support::run_program(SCOREWRIGHT_BIN, compile_args("back.mml"), dir.path()).status,
              0);
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole images, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(support::read_bytes(dir / "game.rom") == compiled);
    // The annotated score goes over the image just written: its position and tick notes in braces
    // must not change a byte.
    ASSERT_EQ(support::run_program(SCOREWRIGHT_BIN, compile_args("rom.mml"), dir.path()).status, 0);
    EXPECT_TRUE(support::read_bytes(dir / "game.rom") == compiled);
}

TEST(ScorescribeCli, RefusesWithOneMessageAndWritesNothing) {
    support::TempDir dir;
    // One channel: a note, the unknown opcode 0xE6, the end; then the dump's two extra bytes.
    Bytes block = {41, 0, 38, 0, 41, 0};
    // The header holds the length 41, the first start 38 and the length again, then two equal sets
    // of eight channel starts. Unused channels start at 41, the block's end, so the header is 6 +
    // 2 * 16 = 38 bytes.
    for (int k = 0; k < 2; ++k) {
        block.insert(block.end(), {38, 0});
        for (int i = 1; i < 8; ++i) block.insert(block.end(), {41, 0});
    }
    block.insert(block.end(), {0x04, 0xE6, 0xEB, 0x12, 0x34});
    support::write_bytes(dir / "song", block);
    support::write_text(dir / "song.mml", "an older score");
    auto refused = scorescribe({"song", "-o", "song.mml"}, dir);
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.out, ""); // standard output carries a score only
    // The text is cut after the first "bytes.\n" (7 characters), so what may follow it is not
    // compared. If that text is absent, npos + 7 wraps to 6 and the short piece fails the
    // comparison.
    EXPECT_EQ(refused.err.substr(0, refused.err.find("bytes.\n") + 7),
              "\nCannot decompile channel 1 at block position 0x0027 (offset 0x27 in 'song'), byte "
              "0xE6: no score command writes this opcode. Songs from games may use sound-driver "
              "commands that the score language lacks (0xE6 to 0xEA, 0xEC to 0xEF, 0xF3, 0xF4, "
              "0xF9, 0xFA, 0xFE, 0xFF); such a song has no score that compiles back to the same "
              "bytes.\n");
    EXPECT_EQ(support::read_text(dir / "song.mml"), "an older score");
    // Two entries, the block and the old score: no temporary file may stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

    // The smallest block: one channel that is just 0xEB at 38, so its length is 39. It has no
    // extra bytes after it, like a file from scorewright -f.
    Bytes good = {39, 0, 38, 0, 39, 0};
    for (int k = 0; k < 2; ++k) {
        good.insert(good.end(), {38, 0});
        for (int i = 1; i < 8; ++i) good.insert(good.end(), {39, 0});
    }
    good.push_back(0xEB);
    support::write_bytes(dir / "empty", good);
    auto unwritable = scorescribe({"empty", "-o", "no/such/dir/empty.mml"}, dir);
    EXPECT_EQ(unwritable.status, 255);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_TRUE(
        unwritable.err.starts_with("\nUnable to write output file 'no/such/dir/empty.mml'!\n"));
    auto replaced = scorescribe({"empty", "-o", "song.mml"}, dir);
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(support::read_text(dir / "song.mml"), "{ Channel 1 }\n;\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);

    // Cuts the 43 bytes to 40, one fewer than the 41 the length word promises.
    block.resize(40);
    support::write_bytes(dir / "short", block);
    auto shorter = scorescribe({"short", "-o", "short.mml"}, dir);
    EXPECT_EQ(shorter.status, 255);
    EXPECT_EQ(shorter.out, "");
    EXPECT_EQ(shorter.err, "\nThe song file 'short' is 40 bytes long, shorter than the 41-byte "
                           "block its first word gives.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "short.mml"));
}

TEST(ScorescribeCli, CommandLine) {
    support::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string begins; // standard output after an answer, standard error after a refusal
    };
    // The directory is empty, so a case that names a file but gets a message about options shows
    // that options are checked before files are opened. An empty text checks just the status and
    // the silent standard output.
    const Case cases[] = {
        {{}, 0, "Usage: scorescribe SONG_FILE [-o OUTPUT.mml] [--annotate]\n"},
        {{"--help"}, 0, "Usage: scorescribe SONG_FILE"},
        {{"--version"}, 0, "scorescribe "},
        {{"-r", "game.rom", "-S", "12z"}, 255, ""},
        {{"-r", "game.rom", "-S", "1", "-I", "2"}, 255, "\nSPC index is not specified!\n"},
        {{"song", "-i", "1"},
         255,
         "\nThe options -S, -I, -d and -i select a song in a ROM image and need -r.\n"},
        {{"song", "-o"}, 255, ""},
        {{"song", "-i", "1", "--spc-index=2"}, 255, ""},
        {{"-x"}, 255, ""}, // named on standard error (command_line_test.cpp)
        {{"a", "b"}, 255, "\nOnly one song file can be given; 'b' is a second one.\n"},
        {{"missing"}, 255, "\nUnable to read song file 'missing'!\n"},
        {{"-r", "none.rom", "-S", "0", "-I", "0", "-i", "0"},
         255,
         "\nUnable to open rom file 'none.rom'!\n"},
    };
    for (const auto& k : cases) {
        auto result = scorescribe(k.args, dir);
        EXPECT_EQ(result.status, k.status) << result.out;
        const std::string& said = k.status == 0 ? result.out : result.err;
        // substr stops at the end of a short output, so a missing message fails the comparison and
        // does not throw.
        EXPECT_EQ(said.substr(0, k.begins.size()), k.begins);
        if (k.status != 0) {
            EXPECT_EQ(result.out, "") << k.begins;
        }
    }
}

} // namespace

namespace {

// With the game layout an empty or uncounted slot is named, not read as a block.
TEST(ScorescribeCli, NamesASongTheImageDoesNotHave) {
    support::TempDir dir;
    support::RomImage image;
    // Slot 0 has a block, slot 3 is counted but its pointer is 0, and slot 7 lies beyond the count
    // of 4.
    image.song_count(4).song(0, 0x90000, Bytes{39, 0}).song_pointer(3, 0);
    ASSERT_TRUE(image.write((dir / "game.rom").string()));
    struct Case {
        std::vector<std::string> args;
        // Compared whole with standard error; standard output must stay empty.
        const char* out;
    };
    const Case cases[] = {
        {{"-r", "game.rom", "-L", "-i", "7"}, "\nsong 07 is not in the image: it has 4 songs\n"},
        {{"-r", "game.rom", "-S", "0x70D18", "-I", "0x70E11", "-i", "3"},
         "\nsong 03's pointer is 0\n"},
        {{"-r", "game.rom", "-L", "-d", "0x100", "-i", "0"},
         "\nThe game layout (-L) has this table at 0x71871, not at 0x100 (-d).\n"},
    };
    for (const auto& c : cases) {
        auto result = scorescribe(c.args, dir);
        EXPECT_EQ(result.out, "") << c.args.back();
        EXPECT_EQ(result.err, c.out) << c.args.back();
        EXPECT_EQ(result.status, 255);
    }
}

} // namespace
