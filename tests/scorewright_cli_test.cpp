// scorewright as a user runs it: the command line, the ROM image and the out/spc/ files.
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using support::Bytes;
using Args = std::vector<std::string>;

// Each test writes a score, and where needed an image, into its own temporary directory, runs
// scorewright there through the ScorewrightRun fixture, and compares the printed text, the exit
// status and the resulting bytes. Expected bytes are built by hand from the table layouts, so they
// do not depend on the compiler's own code. Images are usually filled with a marker byte, so a
// stray write shows up in the comparison. Failures are held to a stricter rule than their message:
// the image or song directory must be as it was before. The usage text below is compared exactly,
// so it has to change together with the program's.
constexpr const char* kUsage =
    "\nWarning: Backup your files before proceeding.\nUsage:\nscorewright [options]\nOptions:-m, "
    "--mml_file <path>   Input MML file path.\n-r, --rom_file <path>   ROM file path.\n-I, "
    "--instrument_table_offset <number>   Instrument table offset in the rom.\n-d, "
    "--drum_table_offset <number>   Drum set table offset in the rom, optional.\n-S, "
    "--spc_table_offset <number>   SPC tale offset in the rom.\n-o, --spc_offset <number>   "
    "Position of the spc data you want to put at.\n-i, --spc_index <number>   SPC index in the "
    "rom.\n-f, --individual_file  Output as files.\n";

// A score with a header, a looping channel and a plain one.
constexpr const char* kScore = "#WAVE 33,7;\n#DRUM d,1,2,3;\n$ ;\nc d;\n";
// Channel 2 has two notes of 16 ticks, hence 32. The last line appears after parsing has
// succeeded, so the refusals below that stop earlier are expected to lack it.
constexpr const char* kScoreOutput = "\nParsing header...\n\nParsing channel 1...\nChannel loop at "
                                     "0 Channel length: 0 \nParsing channel 2...\nChannel length: "
                                     "32 \nWriting SPC header bytes...\n";
// Its block: L = 44, channel 1 at 38 (F6 26 00), channel 2 at 41.
const Bytes kScoreBlock = {44, 0,  38, 0,  44, 0,  38, 0,  41,   0,  44, 0,    44,   0,   44,
                           0,  44, 0,  44, 0,  44, 0,  38, 0,    41, 0,  44,   0,    44,  0,
                           44, 0,  44, 0,  44, 0,  44, 0,  0xF6, 38, 0,  0x04, 0x20, 0xEB};

// GoogleTest builds a new fixture object for each test, so no test sees files from another; runs
// within one test do share the directory.
class ScorewrightRun : public ::testing::Test {
  protected:
    // The program starts inside the directory, so names such as "song.mml" and "out/spc/05" are
    // relative to it. A nonzero limit makes writes fail partway, as ReportsFailedWrites needs.
    support::ProcessResult run(const Args& args, long file_size_limit = 0) {
        return support::run_program(SCOREWRIGHT_BIN, args, dir_.path(), file_size_limit);
    }
    void score(const std::string& text) { support::write_text(dir_ / "song.mml", text); }
    // scorewright does not create this directory itself: without it, -f ends in "Unable to open
    // instrument file". Tests that expect files call this first.
    void make_song_dir() { std::filesystem::create_directories(dir_ / "out/spc"); }
    std::filesystem::path at(const std::string& name) const { return dir_ / name; }
    // Lists whatever is in the directory, so an unexpected leftover breaks a comparison.
    // directory_iterator throws if out/spc does not exist, so make_song_dir must come first.
    std::vector<std::string> song_dir() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out/spc"))
            names.push_back(entry.path().filename().string());
        // The order of a directory iterator is unspecified; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    support::TempDir dir_;
};

TEST_F(ScorewrightRun, UsageWithoutArguments) {
    auto result = run({});
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.status, 0);
}

struct CommandLineCase {
    Args args;
    const char* out;
};

TEST_F(ScorewrightRun, RefusesBadCommandLines) {
    // Complete except for the song index, so used alone it reaches the last check for a missing
    // option.
    const Args base = {"-m", "song.mml", "-r", "rom.bin", "-S", "0", "-I", "0", "-o", "0"};
    // Appends after the base, and a repeated option takes its last value: a second "-m
    // missing.mml" replaces "-m song.mml".
    auto with = [&](Args more) {
        Args args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Options are read from left to right and the first fault is reported, so "-F" is named before
    // the "-i" that lacks a value. Missing options are then reported in a fixed order: score, ROM,
    // SPC table, instrument table, SPC offset, index. An offset of -1 counts as not given. Long
    // options with an underscore take their value as the next word, while those with a hyphen also
    // accept "=".
    const CommandLineCase cases[] = {
        {{"-f"}, "\nMML file is not specified!\n"},
        {{"-m"}, "\nMissing MML file after '-m'.\n"},
        {{"--rom_file"}, "\nMissing rom file after '--rom_file'.\n"},
        {{"-I"}, "\nMissing instrument table offset after '-I'.\n"},
        {{"--drum_table_offset"}, "\nMissing drum set table offset after '--drum_table_offset'.\n"},
        {{"-S"}, "\nMissing SPC table offset after '-S'.\n"},
        {{"--spc_offset"}, "\nMissing SPC offset after '--spc_offset'.\n"},
        {{"-i"}, "\nMissing SPC indexffset after '-i'.\n"},
        {{"-m", "x", "-F", "-i"}, "\nUnkonwn option: '-F'.\n"},
        {{"--mml-file"}, "\nMissing MML file after '--mml-file'.\n"},
        {{"--spc-index"}, "\nMissing SPC indexffset after '--spc-index'.\n"},
        {{"--mml_file=x"}, "\nUnkonwn option: '--mml_file=x'.\n"},
        {{"--"}, "\nUnkonwn option: '--'.\n"},
        {{"--mml-file=x"}, "\nROM file is not specified!\n"},
        {{"-m", "a"}, "\nROM file is not specified!\n"},
        {{"-m", "a", "-r", "b", "-S", "-1"}, "\nSPC table offset is not specified!\n"},
        {{"-m", "a", "-r", "b", "-S", "0"}, "\nInstrument table offset is not specified!\n"},
        {{"-m", "a", "-r", "b", "-S", "0", "-I", "0"}, "\nSPC offset is not specified!\n"},
        {base, "\nSPC index is not specified!\n"},
        {with({"-i", "0", "-m", "missing.mml"}), "\nFailed to load MML file 'missing.mml'!\n"},
        {with({"-i", "0", "-m", "."}), "\nFailed to read from MML file '.'!\n"},
        {with({"-i", "0"}), "Unable to open rom/output file 'rom.bin'!"},
        {{"-f", "-i", "5", "-m", "song.mml"},
         "Unable to open instrument file 'out/spc/05.instrument'!"},
    };
    // A valid score, so the last cases fail on their output file. Their messages have no "Parsing
    // header..." before them: the output is opened before the score is parsed.
    score(";");
    for (const auto& c : cases) {
        auto result = run(c.args);
        EXPECT_EQ(result.out, c.out) << c.args.back();
        EXPECT_EQ(result.status, 255) << c.args.back();
    }
}

// A value that is no number is refused in the program's own words on standard output, and on
// standard error with what the option takes.
TEST_F(ScorewrightRun, RefusesValuesThatAreNoNumbers) {
    constexpr const char* kOffset = ": a number or same, auto\n";
    // Has no line end, unlike kOffset, because the hint about hexadecimal may follow it.
    constexpr const char* kIndex = ": a number from 0 to 255 (0x00 to 0xFF)";
    // The numeric limits are tried one step outside: 4294967296 is 2^32 and -2147483649 is one
    // below -2^31. "12abcg" gets no hint about hexadecimal, since g is not a hexadecimal digit,
    // while "3E" and "8000A" do.
    const std::pair<Args, std::string> cases[] = {
        {{"-o", "12abcg"}, "'12abcg' after '-o'" + std::string(kOffset)},
        {{"--spc_index", "0X1F"}, "'0X1F' after '--spc_index'" + std::string(kIndex) + "\n"},
        {{"-I", ""}, "'' after '-I': a number\n"},
        {{"-S", "0x"}, "'0x' after '-S': a number\n"},
        {{"-d", "0x10UL"}, "'0x10UL' after '-d': a number\n"},
        {{"-i", "-0x1"}, "'-0x1' after '-i'" + std::string(kIndex) + "\n"},
        {{"-i", "+"}, "'+' after '-i'" + std::string(kIndex) + "\n"},
        {{"--spc-offset=0x100080000"}, "'0x100080000' after '--spc-offset'" + std::string(kOffset)},
        {{"-I", "4294967296"}, "'4294967296' after '-I': a number\n"},
        {{"-S", "-2147483649"}, "'-2147483649' after '-S': a number\n"},
        // Songs are named in hexadecimal: a word that reads as such gets the way to write it.
        {{"-i", "3E"}, "'3E' after '-i'" + std::string(kIndex) + "; write 0x3E for hexadecimal\n"},
        {{"-o", "8000A"},
         "'8000A' after '-o': a number or same, auto; write 0x8000A for "
         "hexadecimal\n"},
    };
    for (const auto& [args, what] : cases) {
        // No case names a score or a ROM, so a bad number must be refused while the options are
        // read, before anything missing is reported.
        auto result = run(args);
        std::string typed = args[0], value = args.size() > 1 ? args[1] : "";
        // "--spc-offset=0x100080000" is one argument, but the message names option and value
        // apart, so it is split at the equals sign to build the expected text.
        if (auto equals = typed.find('='); equals != std::string::npos) {
            value = typed.substr(equals + 1);
            typed.resize(equals);
        }
        EXPECT_EQ(result.out, "\nInvalid number '" + value + "' after '" + typed + "'.\n") << what;
        EXPECT_EQ(result.err, "scorewright: invalid value " + what);
        EXPECT_EQ(result.status, 255) << what;
    }
}

// Numbers as typed: an index beyond 255 is the song of its low 8 bits, said on standard error
// and in the messages that name the song; a table offset left out gets the -L hint where the
// image is the game's size or -o same asks for its tables.
TEST_F(ScorewrightRun, SaysWhatANumberBecomesAndWhereLWouldHelp) {
    score("c;");
    // 0x80000 zero bytes are large enough to bring the hint, and their zero song count makes the
    // image one with 0 songs.
    support::write_bytes(at("game.rom"), Bytes(0x80000));
    support::write_bytes(at("small.rom"), Bytes(0x1000));
    constexpr const char* kHint = "scorewright: 'game.rom' is large enough for the game's music "
                                  "tables: -L gives their offsets (-S 0x70D18 -I 0x70E11 -d "
                                  "0x71871)\n";
    struct Case {
        Args args;
        const char* out;
        std::string err;
    };
    // 300 is 0x12C, whose low 8 bits are 0x2C = 44: within the room for 83 songs, but past the
    // next free slot 00, hence a gap. -1 becomes 0xFF = 255, beyond the room. The tables agree
    // with that room: 0x70E11 - 0x70D18 is 249 bytes, or 83 pointers of 3 bytes. "-o same" brings
    // its message even with the small image.
    const Case cases[] = {
        {{"-r", "game.rom", "-o", "0x80000", "-i", "1"},
         "\nSPC table offset is not specified!\n",
         kHint},
        {{"-r", "game.rom", "-S", "0x70D18", "-o", "0x80000", "-i", "1"},
         "\nInstrument table offset is not specified!\n",
         kHint},
        {{"-r", "small.rom", "-o", "0x800", "-i", "1"},
         "\nSPC table offset is not specified!\n",
         ""},
        {{"-r", "small.rom", "-o", "same", "-i", "1"},
         "\nSPC table offset is not specified!\n",
         "scorewright: -o same finds the song's block through the game's tables: give -L (-S "
         "0x70D18 -I 0x70E11 -d 0x71871)\n"},
        {{"-r", "game.rom", "-L", "-o", "0x7F000", "-i", "300", "-n"},
         "\nParsing header...\n\nParsing channel 1...\nChannel length: 16 \nSong 300 (2C) would "
         "leave a gap: the image has 0 songs (room for 83), so the next new song is 00.\n",
         "scorewright: warning: -i 300 is song 2C (its low 8 bits)\n"},
        {{"-r", "game.rom", "-L", "-o", "0x7F000", "--spc-index=-1", "-n"},
         "\nParsing header...\n\nParsing channel 1...\nChannel length: 16 \nSong -1 (FF) is "
         "beyond the tables' room: the image has 0 songs and room for 83 (00 to 52).\n",
         "scorewright: warning: --spc-index -1 is song FF (its low 8 bits)\n"},
    };
    for (const auto& c : cases) {
        Args args = {"-m", "song.mml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = run(args);
        EXPECT_EQ(result.out, c.out) << c.args[1] << " " << c.args.back();
        EXPECT_EQ(result.err, c.err) << c.args[1] << " " << c.args.back();
        EXPECT_EQ(result.status, 255);
    }
}

TEST_F(ScorewrightRun, WritesTheSongIntoTheRom) {
    Bytes image(0x1000, 0xAA);
    support::write_bytes(at("rom.bin"), image);
    score(kScore);
    // Index 0x102 stands for slot 2, its low 8 bits. The drum offset is decimal and the others
    // hexadecimal, so both notations are read.
    auto result = run({"-m", "song.mml", "--rom_file", "rom.bin", "-I", "0x100", "-d", "512", "-S",
                       "0x10", "-o", "0x400", "-i", "0x102"});
    EXPECT_EQ(result.out, kScoreOutput);
    ASSERT_EQ(result.status, 0);

    Bytes expected = image;
    // Slot 2 of the instrument table starts 2 * 32 bytes in. The whole record is cleared first, so
    // entries the score does not set become 0 and do not keep 0xAA.
    std::fill_n(expected.begin() + 0x100 + 2 * 32, 32, 0);
    // Two bytes per instrument, counted from 32: instrument 33 is at byte 2, and its high byte
    // stays 0.
    expected[0x100 + 2 * 32 + 2] = 7; // instrument 33 -> sample 7
    std::fill_n(expected.begin() + 512 + 2 * 36, 36, 0);
    // Three bytes per note from c upward: d is the third of twelve, so its values begin at byte 6.
    expected[512 + 2 * 36 + 6] = 1; // note d
    expected[512 + 2 * 36 + 7] = 2;
    expected[512 + 2 * 36 + 8] = 3;
    std::copy(kScoreBlock.begin(), kScoreBlock.end(), expected.begin() + 0x400);
    // Offset 0x400 as a 24-bit address, low byte first: 0xC00000 + 0x400 = 0xC00400.
    const Bytes pointer = {0x00, 0x04, 0xC0};
    std::copy(pointer.begin(), pointer.end(), expected.begin() + 0x10 + 2 * 3);
    // Comparing the whole image also proves that nothing outside the two records, the block and
    // the pointer was touched.
    EXPECT_EQ(support::read_bytes(at("rom.bin")), expected);
}

TEST_F(ScorewrightRun, WithoutDrumTableLeavesDrumBytesAlone) {
    Bytes image(0x1000, 0xAA);
    support::write_bytes(at("rom.bin"), image);
    score(kScore);
    auto result = run(
        {"-m", "song.mml", "-r", "rom.bin", "-I", "0", "-S", "0x800", "-o", "0x400", "-i", "0"});
    ASSERT_EQ(result.status, 0);
    Bytes rom = support::read_bytes(at("rom.bin"));
    EXPECT_EQ(rom[2], 7);
    // The sample 7 and 31 zeros make up the 32-byte record, so no 0xAA is left in it.
    EXPECT_EQ(std::count(rom.begin(), rom.begin() + 32, 0), 31);
    EXPECT_EQ(rom[0x200], 0xAA);
    EXPECT_EQ(Bytes(rom.begin() + 0x400, rom.begin() + 0x400 + 44), kScoreBlock);
    EXPECT_EQ(Bytes(rom.begin() + 0x800, rom.begin() + 0x803), (Bytes{0x00, 0x04, 0xC0}));
}

// A pointer from 0x400000 on is no HiROM address of that offset: such an offset is refused.
TEST_F(ScorewrightRun, PointersReachOnlyTheFirstFourMegabytes) {
    support::write_bytes(at("rom.bin"), Bytes(0x400100, 0));
    score(";");
    // Kept to show that the refused run changes no byte, although the image is long enough to hold
    // the block at 0x400000.
    const Bytes before = support::read_bytes(at("rom.bin"));
    auto result = run(
        {"-m", "song.mml", "-r", "rom.bin", "-I", "0", "-S", "0x40", "-o", "0x400000", "-i", "-1"});
    EXPECT_EQ(result.status, 255);
    // The score is compiled before this check, so progress lines come first and just the end is
    // compared.
    EXPECT_TRUE(result.out.ends_with("\nThe SPC data at offset 0x400000 cannot be reached by a "
                                     "24-bit pointer (0x1 to 0x3FFFFF)!\n"));
    EXPECT_EQ(support::read_bytes(at("rom.bin")), before);
    // The empty score makes a 39-byte block, and 0x3FFFD9 + 39 = 0x400000: the block ends exactly
    // at the limit.
    ASSERT_EQ(run({"-m", "song.mml", "-r", "rom.bin", "-I", "0", "-S", "0x40", "-o", "0x3FFFD9",
                   "-i", "-1"})
                  .status,
              0);
    Bytes rom = support::read_bytes(at("rom.bin"));
    // Index -1 is slot 255, the last one, at 3 * 255 bytes into the table. 0xC00000 + 0x3FFFD9 =
    // 0xFFFFD9 gives D9 FF FF.
    EXPECT_EQ(Bytes(rom.begin() + 0x40 + 3 * 255, rom.begin() + 0x40 + 3 * 256),
              (Bytes{0xD9, 0xFF, 0xFF}));
    EXPECT_EQ(rom[0x3FFFD9], 39);
}

TEST_F(ScorewrightRun, IndividualFilesIgnoreOffsetsAndRom) {
    make_song_dir();
    score(kScore);
    struct Case {
        const char* index;
        const char* name;
    };
    // File names are the low 8 bits of the index as two uppercase hexadecimal digits: 15 gives 0F,
    // while 0x1FF and -1 both give FF.
    for (const Case& c : {Case{"5", "05"}, Case{"15", "0F"}, Case{"16", "10"}, Case{"0x1FF", "FF"},
                          Case{"-1", "FF"}}) {
        auto result =
            run({"-f", "-m", "song.mml", "-r", "rom.bin", "-o", "7", "-d", "-1", "-i", c.index});
        EXPECT_EQ(result.out, kScoreOutput);
        ASSERT_EQ(result.status, 0);
        std::string base = std::string("out/spc/") + c.name;
        EXPECT_EQ(support::read_bytes(at(base)), kScoreBlock) << base;
        Bytes instrument(32, 0);
        instrument[2] = 7;
        EXPECT_EQ(support::read_bytes(at(base + ".instrument")), instrument);
        Bytes drum(36, 0);
        drum[6] = 1, drum[7] = 2, drum[8] = 3;
        EXPECT_EQ(support::read_bytes(at(base + ".drum")), drum);
    }
    // The ROM name given with -r must not even create a file.
    EXPECT_FALSE(std::filesystem::exists(at("rom.bin")));
    // Five runs leave twelve files, three for each of four names, because the last two runs write
    // the same FF files.
    EXPECT_EQ(song_dir(), (std::vector<std::string>{
                              "05", "05.drum", "05.instrument", "0F", "0F.drum", "0F.instrument",
                              "10", "10.drum", "10.instrument", "FF", "FF.drum", "FF.instrument"}));
}

TEST_F(ScorewrightRun, LoopExitIsPatchedInTheRomAndInFiles) {
    // c at 38, E2 01 at 39, d at 41, F5 02 at 42, the field at 44, e at 46, E3 at 47, f at 48.
    const Bytes channel = {0x04, 0xE2, 0x01, 0x20, 0xF5, 0x02, 48, 0, 0x3C, 0xE3, 0x4A, 0xEB};
    score("c [2 d | e ] f ;");
    // The 0xEE filling shows below that writing stops right after the 50-byte block.
    support::write_bytes(at("rom.bin"), Bytes(0x2000, 0xEE));
    ASSERT_EQ(
        run({"-m", "song.mml", "-r", "rom.bin", "-I", "0", "-S", "0x40", "-o", "0x1000", "-i", "0"})
            .status,
        0);
    Bytes rom = support::read_bytes(at("rom.bin"));
    // The exit's target is known once the loop's end has been written, so its field is filled in
    // later. It holds 48, the block position of f just after 0xE3 at 47, and not the ROM offset
    // 0x1030.
    EXPECT_EQ(Bytes(rom.begin() + 0x1000 + 38, rom.begin() + 0x1000 + 50), channel);
    EXPECT_EQ(rom[0x1000 + 50], 0xEE);

    make_song_dir();
    ASSERT_EQ(run({"-f", "-m", "song.mml", "-i", "0"}).status, 0);
    Bytes block = support::read_bytes(at("out/spc/00"));
    // The same bytes must result when the block goes to a file of its own.
    EXPECT_EQ(Bytes(block.begin() + 38, block.end()), channel);
}

// A failed compile must never leave a half-written song behind.
TEST_F(ScorewrightRun, SyntaxErrorChangesNothing) {
    // The fault comes late on purpose: by then the header and two channels have been compiled, and
    // a loop is open in the third, begun after the 16 ticks of e.
    const std::string broken = "#WAVE 40,9;\nc;\nd;\ne [2 f x\n";
    const std::string message = "\nParsing header...\n\nParsing channel 1...\nChannel length: 16 "
                                "\nParsing channel 2...\nChannel length: 16 \nParsing channel "
                                "3...\nBegin loop at 16 \nIllegal command 'x': line 4, col 8\n"
                                "\nSyntax error at line 4, col 8: 'ERROR' while parsing channel "
                                "3.\n";
    score(broken);
    Bytes image(0x1000, 0x5A);
    support::write_bytes(at("rom.bin"), image);
    auto result = run({"-m", "song.mml", "-r", "rom.bin", "-I", "0", "-d", "0x40", "-S", "0x80",
                       "-o", "0x100", "-i", "1"});
    EXPECT_EQ(result.out, message);
    // A syntax error ends with 1, whereas refused options and failed files end with 255.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(support::read_bytes(at("rom.bin")), image);

    make_song_dir();
    // The instrument file is left out, so the test sees both that old files survive and that no
    // new one appears beside them.
    support::write_text(at("out/spc/01"), "old song");
    support::write_text(at("out/spc/01.drum"), "old drum");
    result = run({"-f", "-m", "song.mml", "-i", "1"});
    EXPECT_EQ(result.out, message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(song_dir(), (std::vector<std::string>{"01", "01.drum"}));
    EXPECT_EQ(support::read_text(at("out/spc/01")), "old song");
    EXPECT_EQ(support::read_text(at("out/spc/01.drum")), "old drum");
}

TEST_F(ScorewrightRun, SongFileThatCannotBeReplacedIsReportedFirst) {
    make_song_dir();
    // A directory under the song's name cannot be opened as a file, which fails the replacement
    // without relying on permissions.
    std::filesystem::create_directory(at("out/spc/07"));
    score("c;");
    auto result = run({"-f", "-m", "song.mml", "-i", "7"});
    EXPECT_EQ(result.out, "Unable to open rom/output file 'out/spc/07'!");
    EXPECT_EQ(result.status, 255);
    // No record file may appear either: a song must not be left with records but no block.
    EXPECT_EQ(song_dir(), std::vector<std::string>{"07"});
}

TEST_F(ScorewrightRun, HeaderOnlyScoreIsASyntaxError) {
    make_song_dir();
    score("#WAVE 32,1;\n");
    auto result = run({"-f", "-m", "song.mml", "-i", "2"});
    EXPECT_EQ(result.out, "\nParsing header...\n\nSyntax error at line 2, col 1: '' while "
                          "parsing header section.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(song_dir().empty());
}

TEST_F(ScorewrightRun, NinthChannelIsIgnored) {
    make_song_dir();
    score("; ; ; ; ; ; ; $ ; this is never read");
    ASSERT_EQ(run({"-f", "-m", "song.mml", "-i", "0"}).status, 0);
    Bytes block = support::read_bytes(at("out/spc/00"));
    // Seven empty channels take one byte each after the 38-byte header, and the eighth takes three
    // for its closing jump: 48 bytes in all.
    ASSERT_EQ(block.size(), 38u + 7 + 3);
    // The jump goes to 45, the eighth channel's own start, because "$" stands before anything else
    // in it.
    EXPECT_EQ(Bytes(block.end() - 3, block.end()), (Bytes{0xF6, 45, 0}));
    EXPECT_EQ(block[6 + 14], 45); // channel 8 starts at 45 ...
    EXPECT_EQ(block[22 + 14], 45);
}

TEST_F(ScorewrightRun, RefusesSongsThatDoNotFit) {
    struct Case {
        Args args;
        const char* message;
    };
    // Each case puts one record a single byte too far. With index 1, the instrument record is at
    // 0xFC1 + 32 = 0xFE1 and ends at 0x1001, one past 0x1000. Likewise the block of "c;" has 38 +
    // 1 + 1 = 40 bytes, and 4057 + 40 = 4097.
    const Case cases[] = {
        {{"-I", "0xFC1", "-d", "0", "-S", "0", "-o", "0"},
         "\nThe instrument table record at offset 0xFE1 (32 bytes) lies past the end of the ROM "
         "image (4096 bytes)!\n"},
        {{"-I", "0", "-d", "0xFB9", "-S", "0", "-o", "0"},
         "\nThe drum set record at offset 0xFDD (36 bytes) lies past the end of the ROM image "
         "(4096 bytes)!\n"},
        {{"-I", "0", "-S", "0", "-o", "4057"},
         "\nThe SPC data at offset 0xFD9 (40 bytes) lies past the end of the ROM image (4096 "
         "bytes)!\n"},
        {{"-I", "0", "-S", "0xFFB", "-o", "0"},
         "\nThe SPC pointer at offset 0xFFE (3 bytes) lies past the end of the ROM image (4096 "
         "bytes)!\n"},
    };
    score("c;");
    Bytes image(4096, 0x11);
    support::write_bytes(at("rom.bin"), image);
    // Lacks the line about writing header bytes: the refusal has to come before the image is
    // changed.
    const std::string progress = "\nParsing header...\n\nParsing channel 1...\nChannel length: 16 ";
    for (const auto& c : cases) {
        Args args = {"-m", "song.mml", "-r", "rom.bin", "-i", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = run(args);
        EXPECT_EQ(result.out, progress + c.message);
        EXPECT_EQ(result.status, 255);
    }
    // One comparison after the loop covers the four cases, since the image is not restored between
    // them.
    EXPECT_EQ(support::read_bytes(at("rom.bin")), image);

    make_song_dir();
    std::string long_score;
    // 70000 notes of one byte, the header and the closing byte make 70039 bytes, more than the
    // block's 16-bit length word can hold. At 16 ticks each they last 1120000 ticks.
    for (int i = 0; i < 70000; ++i) long_score += "c ";
    score(long_score + ";");
    auto result = run({"-f", "-m", "song.mml", "-i", "3"});
    EXPECT_NE(result.out.find("Channel length: 1120000 \nSPC data is 70039 bytes long; at most "
                              "65535 bytes fit!\n"),
              std::string::npos);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(song_dir().empty());
}

TEST_F(ScorewrightRun, ReportsFailedWrites) {
    score("c;");
    support::write_bytes(at("rom.bin"), Bytes(0x10000, 0));
    // The limit of 0x4000 bytes lies below the song's offset 0x8000, so the write fails although
    // the image itself is large enough.
    auto result = run(
        {"-m", "song.mml", "-r", "rom.bin", "-I", "0", "-S", "0x100", "-o", "0x8000", "-i", "0"},
        0x4000);
    EXPECT_NE(result.out.find("\nWriting SPC header bytes...\n\nUnable to write file 'rom.bin'!\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.status, 255);

    make_song_dir();
    // 20 bytes are fewer than the 40 of the block, so the song file cannot be completed.
    result = run({"-f", "-m", "song.mml", "-i", "4"}, 20);
    EXPECT_NE(result.out.find("\nUnable to write file 'out/spc/04'!\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.status, 255);
    // A file cut short by the failure must be removed, along with any record files already
    // written.
    EXPECT_TRUE(song_dir().empty());
}

} // namespace
