// scorewright --verbose and --dry-run: what a run reports after its usual output, and a
// dry run that checks everything a real run checks but changes nothing.
#include "scorewright/report.h"
#include "scorewright/scorewright.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using support::Bytes;
using Args = std::vector<std::string>;

// A header, a channel that loops and a plain one: block L = 44, channels at 38 and 41.
constexpr const char* kScore = "#WAVE 33,7;\n#DRUM d,1,2,3;\n$ ;\nc d;\n";
// Channel 1 holds only the loop mark, so its length stays 0. Channel 2 has two notes of 16 ticks
// each, which gives 32.
constexpr const char* kProgress = "\nParsing header...\n\nParsing channel 1...\nChannel loop at 0 "
                                  "Channel length: 0 \nParsing channel 2...\nChannel length: 32 ";
// Expected only from a run that writes; the dry-run strings below go straight from the progress to
// the report.
constexpr const char* kWriting = "\nWriting SPC header bytes...\n";
// The offsets follow from kRomArgs with index 2: 0x100 + 2 * 32 = 0x140, 0x200 + 2 * 36 = 0x248
// and 0x10 + 2 * 3 = 0x16. The pointer is the block's offset added to 0xC00000.
constexpr const char* kImageRegions =
    "  instrument table record  at 0x140, 32 bytes\n"
    "  drum set record          at 0x248, 36 bytes\n"
    "  SPC data block           at 0x400, 44 bytes\n"
    "  SPC pointer table entry  at 0x16, 3 bytes (pointer 0xC00400)\n";
// The index becomes a two-digit file name, so 2 gives "02".
constexpr const char* kFileRegions = "  SPC data block           out/spc/02, 44 bytes\n"
                                     "  instrument table record  out/spc/02.instrument, 32 bytes\n"
                                     "  drum set record          out/spc/02.drum, 36 bytes\n";
// The spans join up: 38 + 3 = 41 and 41 + 3 = 44, the block's length. The loop point equals the
// channel's start because "$" comes before anything else in channel 1.
constexpr const char* kChannels =
    "Channels (positions count from the block's first byte; 64 ticks make a whole note):\n"
    "  channel 1: start 38, 3 bytes, 0 ticks, loop point 38\n"
    "  channel 2: start 41, 3 bytes, 32 ticks, no loop point\n";
// The offsets mix bases on purpose of coverage: 512 is decimal for 0x200, the others are
// hexadecimal. Changing any of them, or the index, means recomputing kImageRegions.
const Args kRomArgs = {"-m",  "song.mml", "-r",   "rom.bin", "-I",    "0x100", "-d",
                       "512", "-S",       "0x10", "-o",      "0x400", "-i",    "2"};
const Args kFileArgs = {"-f", "-m", "song.mml", "-i", "2"};

class ScorewrightReport : public ::testing::Test {
  protected:
    // Takes args by value, so putting the option in front leaves the shared constants unchanged.
    // The program starts in the temporary directory, which is why the tests can pass bare names
    // such as "song.mml".
    support::ProcessResult run(Args args, const std::string& option) {
        args.insert(args.begin(), option);
        return support::run_program(SCOREWRIGHT_BIN, args, dir_.path());
    }
    void score(const std::string& text) { support::write_text(dir_ / "song.mml", text); }
    // The size leaves room for the highest region, which ends at 0x400 + 44 = 0x42C.
    void image() { support::write_bytes(dir_ / "rom.bin", Bytes(0x1000, 0xAA)); }
    void make_song_dir() { std::filesystem::create_directories(dir_ / "out/spc"); }
    std::filesystem::path at(const std::string& name) const { return dir_ / name; }
    // Every file under out/spc/ with its content.
    std::vector<std::pair<std::string, Bytes>> song_dir() const {
        std::vector<std::pair<std::string, Bytes>> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out/spc"))
            files.emplace_back(entry.path().filename().string(), support::read_bytes(entry.path()));
        // directory_iterator gives entries in no specified order; without the sort, two listings
        // of the same files could compare unequal.
        std::sort(files.begin(), files.end());
        return files;
    }

    support::TempDir dir_;
};

TEST_F(ScorewrightReport, VerboseReportsTheRegionsOfTheImage) {
    image();
    score(kScore);
    // The second pass writes over the image the first one changed, and the report must still be
    // the same.
    for (const char* option : {"-v", "--verbose"}) {
        auto result = run(kRomArgs, option);
        EXPECT_EQ(result.out, std::string(kProgress) + kWriting +
                                  "\nWrote the ROM image 'rom.bin':\n" + kImageRegions + kChannels);
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(ScorewrightReport, VerboseReportsTheSongFiles) {
    make_song_dir();
    score(kScore);
    auto result = run(kFileArgs, "-v");
    EXPECT_EQ(result.out, std::string(kProgress) + kWriting + "\nWrote the song files:\n" +
                              kFileRegions + kChannels);
    EXPECT_EQ(result.status, 0);
}

TEST_F(ScorewrightReport, DryRunChangesNothingAndReportsWhatARealRunWrites) {
    image();
    make_song_dir();
    // Two of the three song files exist with recognisable content and 02.instrument does not, so
    // the comparison below notices both an overwritten file and a newly created one.
    support::write_text(at("out/spc/02"), "old song");
    support::write_text(at("out/spc/02.drum"), "old drum");
    score(kScore);
    // Both snapshots must be taken before the first run.
    const Bytes rom = support::read_bytes(at("rom.bin"));
    const auto files = song_dir();
    const std::string rom_dry_run = std::string(kProgress) +
                                    "\nDry run: nothing was written. A real run writes the ROM "
                                    "image 'rom.bin':\n" +
                                    kImageRegions + kChannels;
    const std::string files_dry_run = std::string(kProgress) +
                                      "\nDry run: nothing was written. A real run writes the song "
                                      "files:\n" +
                                      kFileRegions + kChannels;
    for (const char* option : {"-n", "--dry-run"}) {
        auto result = run(kRomArgs, option);
        EXPECT_EQ(result.out, rom_dry_run);
        EXPECT_EQ(result.status, 0);
        result = run(kFileArgs, option);
        EXPECT_EQ(result.out, files_dry_run);
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(support::read_bytes(at("rom.bin")), rom);
    EXPECT_EQ(song_dir(), files);
    // Nothing was left behind either, and a real run then reports the very same regions.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 3);
    // The real runs come last because they change the image and song files that the checks above
    // compare with the snapshots.
    EXPECT_NE(run(kRomArgs, "-v").out.find(kImageRegions), std::string::npos);
    EXPECT_NE(run(kFileArgs, "-v").out.find(kFileRegions), std::string::npos);
    // Shows that a real run with these arguments does alter the image, so the equality after the
    // dry runs means something.
    EXPECT_NE(support::read_bytes(at("rom.bin")), rom);
}

// A dry run fails where a real run fails, with the same messages, and says why.
TEST_F(ScorewrightReport, DryRunRefusesWhatARealRunRefuses) {
    score("c;");
    // The block is 38 header bytes plus 2 for the channel, 40 in all. From 0xF0 (240) it would end
    // at 280, past the 256 bytes of this image.
    support::write_bytes(at("rom.bin"), Bytes(0x100, 0));
    auto result = run(
        {"-m", "song.mml", "-r", "rom.bin", "-I", "0", "-S", "0", "-o", "0xF0", "-i", "0"}, "-n");
    EXPECT_EQ(result.out, "\nParsing header...\n\nParsing channel 1...\nChannel length: 16 "
                          "\nThe SPC data at offset 0xF0 (40 bytes) lies past the end of the ROM "
                          "image (256 bytes)!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(support::read_bytes(at("rom.bin")), Bytes(0x100, 0));

    result =
        run({"-m", "song.mml", "-r", "none.bin", "-I", "0", "-S", "0", "-o", "0", "-i", "0"}, "-n");
    // No progress text is expected here: the image is opened before the score is parsed.
    EXPECT_EQ(result.out, "Unable to open rom/output file 'none.bin'!\nReason: No such file or "
                          "directory\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(std::filesystem::exists(at("none.bin")));

    // out/spc/ does not exist yet, and the message names the instrument file because that is the
    // first one to fail.
    result = run({"-f", "-m", "song.mml", "-i", "7"}, "-n");
    EXPECT_EQ(result.out, "Unable to open instrument file 'out/spc/07.instrument'!\nReason: No "
                          "such file or directory\nThe directory out/spc/ must exist: "
                          "scorewright creates no directories (mkdir -p out/spc/).\n");
    EXPECT_EQ(result.status, 255);

    make_song_dir();
    // A directory with the song file's name makes opening that file fail while its neighbours
    // could still be created.
    std::filesystem::create_directory(at("out/spc/07"));
    for (const char* option : {"-n", "-v"}) {
        result = run({"-f", "-m", "song.mml", "-i", "7"}, option);
        EXPECT_EQ(result.out, "Unable to open rom/output file 'out/spc/07'!\nReason: Is a "
                              "directory\n");
        EXPECT_EQ(result.status, 255);
    }
    // Only the directory 07 may remain: even the real run with -v must leave no instrument or drum
    // file after the refusal.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(at("out/spc")), {}), 1);
}

// The message matches the one a dry run gives for a missing directory, here from a run that would
// have written.
TEST_F(ScorewrightReport, VerboseExplainsAMissingSongDirectory) {
    score("c;");
    auto result = run({"-f", "-m", "song.mml", "-i", "5"}, "-v");
    EXPECT_EQ(result.out, "Unable to open instrument file 'out/spc/05.instrument'!\nReason: No "
                          "such file or directory\nThe directory out/spc/ must exist: "
                          "scorewright creates no directories (mkdir -p out/spc/).\n");
    EXPECT_EQ(result.status, 255);
}

struct SyntaxErrorCase {
    const char* score;
    const char* out; // after the progress messages
};

TEST_F(ScorewrightReport, VerboseShowsWhereASyntaxErrorIs) {
    make_song_dir();
    // Columns count bytes from 1. In the first case "é" takes two bytes, so "5" is at column 8,
    // yet the caret follows the tab and five characters. In the second, the inner loop starts at
    // 48 and repeats a 16-tick note three times, ending at 96; it is closed, so the hint points at
    // the outer "[".
    const SyntaxErrorCase cases[] = {
        // The caret copies the tab and stands under the token, not under the byte count.
        {"c d;\n\t{é} e5 f;\n",
         "\nParsing channel 2...\n\nSyntax error at line 2, col 8: '5' while parsing channel 2.\n"
         "     2 | \t{é} e5 f;\n"
         "       | \t     ^\n"},
        // An unclosed block is reported at the ";" and shown where it was opened.
        {"c d;\ne [2 f\n  g /:3 a :/ ;\n",
         "\nParsing channel 2...\nBegin loop at 16 Begin loop at 48 End loop at 96 \nSyntax error "
         "at line 3, col 14: ';' while parsing channel 2.\n"
         "     3 |   g /:3 a :/ ;\n"
         "       |              ^\n"
         "The loop block opened at line 2, col 3 is not closed: end it with \"]\" (\":/\" after "
         "\"/:\") before the channel's \";\".\n"},
        // A comment that never ends swallows the rest: the error is at the end of the text.
        {"c d;\ne {f g;\n",
         "\nParsing channel 2...\n\nSyntax error at line 3, col 1: '' while parsing channel 2.\n"
         "     3 | \n"
         "       | ^\n"
         "The comment opened at line 2, col 3 is never closed: the rest of the score became part "
         "of it. End it with \"}\".\n"},
        // An illegal character: the tokenizer's own message, then the line.
        {"c d;\ne [2 Q ];\n",
         "\nParsing channel 2...\nBegin loop at 16 \nIllegal command 'Q': line 2, col 6\n\nSyntax "
         "error at line 2, col 6: 'ERROR' while parsing channel 2.\n"
         "     2 | e [2 Q ];\n"
         "       |      ^\n"},
    };
    // Each case begins with the valid channel "c d;", so this text is common to all and the error
    // always falls in channel 2.
    const std::string first = "\nParsing header...\n\nParsing channel 1...\nChannel length: 32 ";
    for (const auto& c : cases) {
        score(c.score);
        auto result = run({"-f", "-m", "song.mml", "-i", "1"}, "-v");
        EXPECT_EQ(result.out, first + c.out) << c.score;
        // A syntax error exits with 1, while the target failures above exit with 255.
        EXPECT_EQ(result.status, 1);
    }
    // These were real runs with the directory in place, so an empty listing shows that a failed
    // compile leaves no song files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(at("out/spc")), {}), 0);
}

TEST_F(ScorewrightReport, VerboseNotesACommentThatEndedTheScore) {
    make_song_dir();
    // The comment opens after the ";" that ends channel 1, so the score is already complete and
    // the run succeeds with a note. Opened inside a channel, as in the syntax error cases, it
    // hides the closing ";" and the compile fails.
    score("c; {d;\n e;\n");
    auto result = run({"-f", "-m", "song.mml", "-i", "1"}, "-v");
    EXPECT_NE(result.out.find("no loop point\nNote: the comment opened at line 1, col 4 is never "
                              "closed; the score ended there.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.status, 0);
}

} // namespace
