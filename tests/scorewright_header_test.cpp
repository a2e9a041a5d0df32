// Header directives, compiled in memory.
#include "score/compiler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Runs short scores through the compiler in memory and checks what the header directives leave
// behind. A test calls compile() first, then reads the result through c() or the printed text
// through printed(). Each compile() clears the shared stream and replaces the compiler, so results
// of an earlier score are gone, and c() has nothing to return before the first call.
class ScorewrightHeader : public ::testing::Test {
  protected:
    int compile(const std::string& score) {
        out_.str("");
        c_ = std::make_unique<score::Compiler>(out_, score);
        return score::compile_song(*c_);
    }
    std::string printed() const { return out_.str(); }
    const score::Compiler& c() const { return *c_; }

  private:
    std::ostringstream out_;
    std::unique_ptr<score::Compiler> c_;
};

TEST_F(ScorewrightHeader, WaveSetsTheInstrumentSlot) {
    ASSERT_EQ(compile("#WAVE 32,0;\n#WAVE 47, 255;\n#WAVE 0x21,0x10;\n;"), 0) << printed();
    // Numbers count from 32 and each takes two bytes, with the value in the first: 47 lands at (47
    // - 32) * 2 = 30.
    const auto& record = c().instrument_record;
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[2], 0x10);
    EXPECT_EQ(record[3], 0);
    EXPECT_EQ(record[30], 0xFF);
    EXPECT_EQ(record[31], 0);
    EXPECT_EQ(c().record_writes.size(), 3u);
}

TEST_F(ScorewrightHeader, DrumFillsTheNotesSlot) {
    ASSERT_EQ(compile("#DRUM c+,1,2,3;\n#DRUM c, -1, -128, 127;\n#DRUM a+,-1,2,3;\n"
                      "#DRUM b,300,0,0;\n#DRUM b,5,6,7;\n;"),
              0)
        << printed();
    const auto& record = c().drum_record;
    // Twelve notes of three bytes, c first: a+ is row 10, so it starts at byte 30. Negative values
    // are stored as two's complement, and the second directive for b replaces the first.
    const std::uint8_t expected[36] = {0xFF, 0x80, 0x7F, 1, 2, 3, 0,    0, 0, 0, 0, 0,
                                       0,    0,    0,    0, 0, 0, 0,    0, 0, 0, 0, 0,
                                       0,    0,    0,    0, 0, 0, 0xFF, 2, 3, 5, 6, 7};
    EXPECT_TRUE(std::equal(record.begin(), record.end(), expected));
}

TEST_F(ScorewrightHeader, RefusesBadDirectivesAtTheCulprit) {
    // The column is that of the offending token. A sign must touch its digits, and a complete
    // directive still fails when no channel follows it.
    const std::pair<const char*, const char*> cases[] = {
        {"#WAVE 31,0;", "col 7: '31'"},       {"#WAVE 48,0;", "col 7: '48'"},
        {"#WAVE 32,256;", "col 10: '256'"},   {"#WAVE -32,0;", "col 7: '-'"},
        {"#WAVE 32 0;", "col 10: '0'"},       {"#WAVE 32,0", "col 11: 'EOF'"},
        {"#DRUM e+,1,2,3;", "col 8: '+'"},    {"#DRUM c#,1,2,3;", "col 8: '#'"},
        {"#DRUM c,1,2;", "col 12: ';'"},      {"#DRUM c,- 1,2,3;", "col 9: '-'"},
        {"#DRUM h,1,2,3;", "col 7: 'ERROR'"}, {"#WAVE 32,0;", "col 12: ''"},
    };
    for (const auto& [score, where] : cases) {
        EXPECT_EQ(compile(score), 1) << score;
        std::string expected =
            std::string("\nSyntax error at line 1, ") + where + " while parsing header section.\n";
        // Guards the subtraction below, which would wrap around if less was printed than expected.
        ASSERT_GE(printed().size(), expected.size()) << score;
        EXPECT_EQ(printed().substr(printed().size() - expected.size()), expected) << score;
    }
}

TEST_F(ScorewrightHeader, WaveWithoutBlankGoesToTheFirstChannel) {
    EXPECT_EQ(compile("#WAVE32,0;"), 1);
    // Without the blank the header ends without an error, and channel 1 then meets the '#' as an
    // unknown command.
    EXPECT_EQ(printed(), "\nParsing header...\n\nParsing channel 1...\nUnhandled command '#'."
                         "\nSyntax error at line 1, col 1: '#' while parsing channel 1.\n");
}

} // namespace
