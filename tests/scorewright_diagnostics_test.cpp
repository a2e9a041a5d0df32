// scorewright's errors and warnings on standard error, as compilers write them and editors,
// CI problem matchers and jq read them; -W, --diagnostics=json and --quiet. Standard output
// and the exit status stay what they are without these options.
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Compiles short scores with the real program and checks what it says about them on standard
// error, in the text form with source line and caret and in the JSON form. The fixture writes the
// score to song.mml and builds song 00 as files, so a test can tell from the exit status and from
// out/spc/00 whether a message stopped the compile. A table of cases covers the messages one by
// one; the other tests cover the options that change, silence or reformat them. Files stay between
// compiles of one test, so the order of those calls matters.
class ScorewrightDiagnostics : public ::testing::Test {
  protected:
    // The program expects out/spc to exist. Without it each compile would end at the instrument
    // file and never reach the score.
    ScorewrightDiagnostics() { std::filesystem::create_directories(dir_ / "out/spc"); }
    // The score replaces the one of the call before. The extra options follow the usual ones, and
    // whatever the run wrote stays in place for the next call.
    support::ProcessResult compile(const std::string& score, Args extra = {}) {
        support::write_text(dir_ / "song.mml", score);
        Args args = {"-f", "-m", "song.mml", "-i", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return support::run_program(SCOREWRIGHT_BIN, args, dir_.path());
    }
    // Looks at the song file alone, not at its .instrument and .drum files. A file from an earlier
    // run counts too, so remove it, or check for its absence before the first successful compile.
    bool song_written() const { return std::filesystem::exists(dir_ / "out/spc/00"); }

    support::TempDir dir_;
};

// One case each: the score, and everything standard error says about it.
struct Case {
    // Used only as the label when an expectation fails.
    const char* name;
    const char* score;
    // Compared as a whole, so a second report of the same problem or an extra line fails the case.
    // Lines and columns count from 1. An empty text means that nothing may be said.
    const char* err;
    // 0 also means that the song must have been written, 1 that it must not: a warning alone does
    // not stop the compile.
    int status;
};

// Values are cut to their low 8 bits: 300 is 0x12C and becomes 0x2C = 44, -129 becomes 0x7F = 127.
// A loop block stores its passes less one, so 256 still fits as 255, while 300 is stored as 299
// cut to 43 and plays 44 times. In the drifting block, [2 c | c2] lasts 16 + 32 on its first pass
// and 16 on its last, 64 ticks against the 48 of three quarter notes.
const Case kCases[] = {
    {"end of text in a channel", "c d",
     "song.mml:1:4: error: unexpected end of text in channel 1\n"
     "     1 | c d\n"
     "       |    ^\n",
     1},
    {"illegal character in the header", "C;",
     "song.mml:1:1: error: illegal character 'C' in the header section\n"
     "     1 | C;\n"
     "       | ^\n",
     1},
    {"#WAVE outside the instrument slots", "#WAVE 50,1;\nc;",
     "song.mml:1:7: error: '50' is no instrument slot: #WAVE takes the slots 32 to 47 in the "
     "header section\n"
     "     1 | #WAVE 50,1;\n"
     "       |       ^\n",
     1},
    {"unclosed loop block", "c\n[2 d;",
     "song.mml:2:5: error: unexpected ';' in channel 1\n"
     "     2 | [2 d;\n"
     "       |     ^\n"
     "song.mml:2:1: note: the loop block opened here is not closed\n"
     "     2 | [2 d;\n"
     "       | ^\n",
     1},
    {"value cut to its low bits", "v300 c;",
     "song.mml:1:2: warning: 300 does not fit in a byte (-128 to 255): its low 8 bits, 44 "
     "(0x2C), are written\n"
     "     1 | v300 c;\n"
     "       |  ^\n",
     0},
    {"a literal past 32 bits, and a negative one past -128", "%v 4294967296 k-129 c;",
     "song.mml:1:4: warning: 4294967296 does not fit in a byte (-128 to 255): its low 8 bits, 0 "
     "(0x00), are written\n"
     "     1 | %v 4294967296 k-129 c;\n"
     "       |    ^\n"
     "song.mml:1:16: warning: -129 does not fit in a byte (-128 to 255): its low 8 bits, 127 "
     "(0x7F), are written\n"
     "     1 | %v 4294967296 k-129 c;\n"
     "       |                ^\n",
     0},
    {"octave off the note rows", "o99 c;",
     "song.mml:1:2: warning: octave 99 leaves the note rows (octaves 0 to 7)\n"
     "     1 | o99 c;\n"
     "       |  ^\n",
     0},
    {"text after the eighth channel", ";;;;;;;; c;",
     "song.mml:1:10: warning: text after the eighth channel is ignored: a song has at most "
     "eight channels\n"
     "     1 | ;;;;;;;; c;\n"
     "       |          ^\n",
     0},
    {"channels that drift apart", "$ c;\n$ c2;",
     "song.mml:2:1: warning: channel 2 loops over 32 ticks from its '$', channel 1 over 16: "
     "the channels drift out of step\n"
     "     2 | $ c2;\n"
     "       | ^\n",
     0},
    // The last pass of a block stops at its exit: [2 c | c] plays three quarter notes, as
    // does [2 [2 c8] | [2 c8]]; what follows the exit counts on every pass but the last.
    {"a block's exit evens the channels out", "$ [2 c | c];\n$ c c c;\n$ [2 [2 c8] | [2 c8]];", "",
     0},
    {"a block's body after its exit drifts", "$ [2 c | c2];\n$ c c c;",
     "song.mml:2:1: warning: channel 2 loops over 48 ticks from its '$', channel 1 over 64: "
     "the channels drift out of step\n"
     "     2 | $ c c c;\n"
     "       | ^\n",
     0},
    {"instrument no #WAVE sets", "#WAVE 32,1;\n@32 c @33 c;",
     "song.mml:2:8: warning: instrument 33 is used, but no #WAVE sets its sample\n"
     "     2 | @32 c @33 c;\n"
     "       |        ^\n",
     0},
    {"instrument without a slot", "@200 c;",
     "song.mml:1:2: warning: instrument 200 has no slot in the instrument table (ids 32 to 47)\n"
     "     1 | @200 c;\n"
     "       |  ^\n",
     0},
    {"drum slot no #DRUM sets", "#DRUM c,1,2,3;\n%d1 c d %d0 d;",
     "song.mml:2:7: warning: drum note 'd' is played, but no #DRUM sets its slot\n"
     "     2 | %d1 c d %d0 d;\n"
     "       |       ^\n",
     0},
    {"loop count past its byte", "[300 c];",
     "song.mml:1:2: warning: a loop count of 300 does not fit its byte (1 to 256 passes): the "
     "block plays 44 times\n"
     "     1 | [300 c];\n"
     "       |  ^\n",
     0},
    // What the language takes, where a note fails: its lengths, its dots, its accidentals.
    {"a dot after a length that takes none", "c2.;",
     "song.mml:1:3: error: unexpected '.' in channel 1\n"
     "     1 | c2.;\n"
     "       |   ^\n"
     "song.mml:1:3: note: only 4 and 8 may be dotted (4. and 8.), not 2\n",
     1},
    {"a length the language lacks", "c d5;",
     "song.mml:1:4: error: unexpected '5' in channel 1\n"
     "     1 | c d5;\n"
     "       |    ^\n"
     "song.mml:1:4: note: a note's length is 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48 or 64; 4 and "
     "8 may be dotted\n",
     1},
    {"b sharp", "b+;",
     "song.mml:1:2: error: unexpected '+' in channel 1\n"
     "     1 | b+;\n"
     "       |  ^\n"
     "song.mml:1:2: note: b has no sharp here: write c an octave higher ('> c <')\n",
     1},
    {"c flat", "c-;",
     "song.mml:1:2: error: unexpected '-' in channel 1\n"
     "     1 | c-;\n"
     "       |  ^\n"
     "song.mml:1:2: note: c has no flat here: write b an octave lower ('< b >')\n",
     1},
    {"an accidental on a rest", "r#;",
     "song.mml:1:2: error: unexpected '#' in channel 1\n"
     "     1 | r#;\n"
     "       |  ^\n"
     "song.mml:1:2: note: a tie or rest takes no accidental ('+', '#' or '-')\n",
     1},
    {"a default length", "l8 c;",
     "song.mml:1:1: error: unhandled command 'l' in channel 1\n"
     "     1 | l8 c;\n"
     "       | ^\n"
     "song.mml:1:1: note: there is no default length: a note without one is a quarter (4); "
     "write each note's length after it (c8)\n",
     1},
    {"a well-formed score", "#WAVE 32,1;\n@32 o4 v200 $ c d ;\n$ e f ;", "", 0},
};

TEST_F(ScorewrightDiagnostics, EachErrorAndWarningOnceWithItsPlace) {
    for (const Case& c : kCases) {
        auto result = compile(c.score);
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(song_written(), c.status == 0) << c.name;
        // Standard output is the usual one: nothing of this is on it.
        EXPECT_EQ(result.out.find("warning"), std::string::npos) << c.name;
        EXPECT_EQ(result.out.find("song.mml:"), std::string::npos) << c.name;
        // Without this the song of one case would still be there for the next, and a failing score
        // would seem to have written it. Removing a file that does not exist is no error.
        std::filesystem::remove(dir_ / "out/spc/00");
    }
}

// The first score earns a warning and the second an error, and neither shows up here in its new
// form. Standard output keeps its own wording, 'EOF' at column 4, one past the last character. A
// channel that never ends gets no length line.
TEST_F(ScorewrightDiagnostics, StandardOutputIsAsWithoutThem) {
    auto result = compile("v300 c d;");
    EXPECT_EQ(result.out, "\nParsing header...\n\nParsing channel 1...\nChannel length: 32 "
                          "\nWriting SPC header bytes...\n");
    result = compile("c d");
    EXPECT_EQ(result.out, "\nParsing header...\n\nParsing channel 1...\n\nSyntax error at line 1, "
                          "col 4: 'EOF' while parsing channel 1.\n");
}

// The form a problem matcher takes apart: file, line, column, severity, message.
TEST_F(ScorewrightDiagnostics, AProblemMatcherReadsEveryDiagnostic) {
    // The source and caret lines have no "file:line:column:" start, so they do not match and are
    // skipped by the loop below.
    const std::regex matcher(R"(^(.*):(\d+):(\d+):\s+(warning|error|note):\s+(.*)$)");
    auto result = compile("v300 o99\n@40 c;\nc [2 d;");
    std::istringstream lines(result.err);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, matcher))
            found.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str());
    }
    EXPECT_EQ(found, (std::vector<std::string>{"song.mml 1 2 warning", "song.mml 1 7 warning",
                                               "song.mml 2 2 warning", "song.mml 3 7 error",
                                               "song.mml 3 3 note"}))
        << result.err;
}

TEST_F(ScorewrightDiagnostics, JsonLinesThatJqParses) {
    // The quotation mark is there to end up in the message, where it has to be escaped to keep the
    // JSON valid.
    auto result = compile("v300 c;\nc [2 \"d;", {"--diagnostics=json"});
    EXPECT_EQ(result.status, 1);
    support::write_text(dir_ / "diagnostics.json", result.err);
    // Needs jq installed at this path. The names inside the brackets are the keys of the JSON
    // objects; a missing key would leave an empty column.
    auto jq = support::run_program(
        "/usr/bin/jq",
        {"-r", "[.file, .line, .column, .severity, .message] | @tsv", "diagnostics.json"},
        dir_.path());
    // jq fails on input that is not JSON, so a source line, a caret or a summary among the objects
    // is caught here. Both error streams are printed to show which line it was.
    ASSERT_EQ(jq.status, 0) << jq.err << result.err;
    EXPECT_EQ(jq.out,
              "song.mml\t1\t2\twarning\t300 does not fit in a byte (-128 to 255): its low 8 "
              "bits, 44 (0x2C), are written\n"
              "song.mml\t2\t6\terror\tillegal character '\"' in channel 2\n");
}

// A warning raised to an error keeps its text, changes its severity and gets the suffix [-W
// error]. The runs that must not write come first, because the later run with -W none leaves a
// song in the directory.
TEST_F(ScorewrightDiagnostics, WarningsFailUnderWErrorAndVanishUnderWNone) {
    auto failed = compile("v300 c;", {"-W", "error"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(song_written());
    EXPECT_NE(failed.err.find("song.mml:1:2: error: 300 does not fit in a byte (-128 to 255): "
                              "its low 8 bits, 44 (0x2C), are written [-W error]\n"),
              std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find("scorewright: 1 warning and -W error: nothing was written\n"),
              std::string::npos);
    // The score itself compiles, so this line would appear if the program went on to writing.
    EXPECT_EQ(failed.out.find("Writing SPC header bytes"), std::string::npos);

    EXPECT_EQ(compile("v300 c;", {"-Werror"}).status, 1);
    // As JSON lines only diagnostics: the warning, now an error.
    auto json = compile("v300 c;", {"-W", "error", "--diagnostics=json"});
    // The summary line of the text form must be missing here, since a reader of JSON lines could
    // not parse it.
    EXPECT_EQ(json.err,
              "{\"file\":\"song.mml\",\"line\":1,\"column\":2,\"severity\":\"error\","
              "\"message\":\"300 does not fit in a byte (-128 to 255): its low 8 bits, 44 "
              "(0x2C), are written [-W error]\"}\n");
    EXPECT_EQ(json.status, 1);
    auto quiet = compile("v300 c;", {"-W", "none"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(song_written());

    // The value is refused while the options are read, so not even the parsing lines appear, and
    // the status is 255 and not the 1 of a failed compile.
    auto bad = compile("c;", {"-W", "loud"});
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "scorewright: invalid value 'loud' after '-W': one of all, error, none\n");
    EXPECT_EQ(bad.status, 255);
}

// The progress lines go, but a syntax error stays on standard output in its usual wording, and the
// statuses do not change.
TEST_F(ScorewrightDiagnostics, QuietLeavesOnlyErrors) {
    auto ok = compile("c d;\ne;", {"--quiet"});
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(song_written());
    auto failed = compile("c d", {"--quiet", "-n"});
    EXPECT_EQ(failed.out, "\nSyntax error at line 1, col 4: 'EOF' while parsing channel 1.\n");
    EXPECT_EQ(failed.status, 1);
    // The song of the first run is still in the directory, so song_written would say nothing about
    // this one. Only the silence and the status are checked.
    auto checked = compile("c d;", {"--quiet", "-n"});
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.status, 0);
}

TEST_F(ScorewrightDiagnostics, AFileThatCannotBeUsedSaysWhy) {
    // Calls the program directly, because compile would create song.mml and name it in the
    // arguments.
    auto missing =
        support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "nope.mml", "-i", "0"}, dir_.path());
    EXPECT_EQ(missing.out, "\nFailed to load MML file 'nope.mml'!\n");
    EXPECT_EQ(missing.err, "scorewright: nope.mml: No such file or directory\n");
    // Undoes what the constructor made. The instrument file is the first to be opened, so it is
    // the one named, and the advice to create the directory follows the system's reason.
    std::filesystem::remove_all(dir_ / "out");
    auto no_dir = compile("c;");
    EXPECT_EQ(no_dir.out, "Unable to open instrument file 'out/spc/00.instrument'!");
    EXPECT_EQ(no_dir.err, "scorewright: out/spc/00.instrument: No such file or directory\n"
                          "scorewright: create out/spc/ first: mkdir -p out/spc\n");
    EXPECT_EQ(no_dir.status, 255);
}

TEST_F(ScorewrightDiagnostics, DashHIsHelp) {
    auto help = support::run_program(SCOREWRIGHT_BIN, {"-h"}, dir_.path());
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins. It differs from the usage printed without arguments, which starts with an empty line
    // and a warning.
    EXPECT_EQ(help.out.rfind("Usage: scorewright", 0), 0u);
    EXPECT_NE(help.out.find("  -W error|none "), std::string::npos);
    EXPECT_EQ(help.status, 0);
}

} // namespace
