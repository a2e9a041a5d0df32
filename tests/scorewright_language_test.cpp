// The score language, compiled in memory: each fragment is the body of channel 1.
#include "score/compiler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Compiles small pieces of score as channel 1 and compares the emitted bytes, the tick count and
// the printed messages. The tables of cases go through compile(), which builds a fresh compiler
// per fragment and returns copies, so no state passes from one case to the next. Successful cases
// are compared in full by expect_bytes(), failing ones by the end of their output.
struct Compiled {
    int status;
    Bytes channel; // channel 1's sequence without its closing 0xEB
    int ticks;
    std::string printed;
};

// Appends " ;" to close the channel, so a command that lacks its argument is reported at that
// semicolon: "t" becomes "t ;" and fails at column 3.
Compiled compile(const std::string& fragment) {
    std::ostringstream out;
    score::Compiler c(out, fragment + " ;");
    int status = score::compile_song(c);
    // Channel 1's sequence starts 38 bytes into the block. The block must be at least that long
    // even after a failed compile, or this range is invalid.
    Bytes body(c.block.begin() + 38, c.block.end());
    // The closing byte is removed only after success, since a refused score can stop before it is
    // written.
    if (status == 0 && !body.empty() && body.back() == 0xEB) body.pop_back();
    return {status, body, c.channel_length[0], out.str()};
}

// Rows without a tick value expect 0, which suits commands that take no time.
struct ByteCase {
    const char* fragment;
    Bytes bytes;
    int ticks = 0;
};

// Uses EXPECT throughout, so one wrong row reports all its differences and the remaining rows
// still run.
void expect_bytes(const ByteCase& k) {
    Compiled got = compile(k.fragment);
    EXPECT_EQ(got.status, 0) << k.fragment << "\n" << got.printed;
    EXPECT_EQ(got.channel, k.bytes) << k.fragment;
    EXPECT_EQ(got.ticks, k.ticks) << k.fragment;
}

TEST(ScorewrightNotes, CompileToRowTimesFourteenPlusDuration) {
    // Rows go from c = 0 to b = 11, then the tie at 12 and the rest at 13. A missing length means
    // 4, which is duration 4: "r" gives 13 * 14 + 4 = 0xBA. A whole note is 64 ticks, while
    // lengths such as 3, 6 and 12 add nothing to the count. e+ and f- move to the neighbouring
    // row.
    const ByteCase cases[] = {
        {"c", {0x04}, 16},
        {"c+4", {0x12}, 16},
        {"c#4", {0x12}, 16},
        {"d-4", {0x12}, 16},
        {"e+", {0x4A}, 16},
        {"f-", {0x3C}, 16},
        {"r", {0xBA}, 16},
        {"^8.", {0xAE}, 12},
        {"c1", {0x00}, 64},
        {"b64", {0xA7}, 1},
        {"r64", {0xC3}, 1},
        {"c3", {0x02}, 0},
        {"c4.", {0x03}, 24},
        {"a2", {0x7F}, 32},
        {"g6 g12 g24 g48", {0x67, 0x6A, 0x6C, 0x6E}, 0},
        {"c + 4", {0x12}, 16},
        {"c0x10", {0x09}, 4},
        {"e16 f32", {0x41, 0x51}, 6},
    };
    for (const auto& k : cases) expect_bytes(k);
}

TEST(ScorewrightCommands, CompileToTheirOpcodes) {
    // The number of arguments picks the opcode: v alone, with one, two or three values gives four
    // different ones. Arguments keep their low byte, so -1 becomes 0xFF and 300 becomes 0x2C. For
    // p, a leading 0 followed by two values selects 0xCD and is itself not emitted. The on/off
    // commands treat a missing argument as 0.
    const ByteCase cases[] = {
        {"v c", {0xCC, 0x04}, 16},
        {"v10 c", {0xC4, 0x0A, 0x04}, 16},
        {"v10,20", {0xC5, 0x0A, 0x14}},
        {"v10,20,30", {0xCB, 0x0A, 0x14, 0x1E}},
        {"m", {0xCA}},
        {"m10,20", {0xC8, 0x0A, 0x14}},
        {"m10,20,-1", {0xC9, 0x0A, 0x14, 0xFF}},
        {"t120", {0xF0, 0x78}},
        {"t120,5", {0xF1, 0x78, 0x05}},
        {"%b1", {0xF7, 0x01}},
        {"%b1,2", {0xF7, 0x01, 0x02}},
        {"%f3 %f3,4", {0xF8, 0x03, 0xF8, 0x03, 0x04}},
        {"k", {0xDB, 0x00}},
        {"k-3", {0xDB, 0xFD}},
        {"o-1 o300", {0xD6, 0xFF, 0xD6, 0x2C}},
        {"p0,10,20", {0xCD, 0x0A, 0x14}},
        {"p 0 c", {0xC6, 0x00, 0x04}, 16},
        {"p", {0xCE}},
        {"p1,2", {0xC7, 0x01, 0x02}},
        {"%A5", {0xDD, 0x05}},
        {"%A c", {0xE1, 0x04}, 16},
        {"%d %d0 %d1", {0xFC, 0xFC, 0xFB}},
        {"%e %e0 %e1 %l %l0 %l1", {0xD5, 0xD5, 0xD4, 0xE5, 0xE5, 0xE4}},
        {"%n %n0 %n1 %p %p0 %p1", {0xD1, 0xD1, 0xD0, 0xD3, 0xD3, 0xD2}},
        {"< > @0x10", {0xD7, 0xD8, 0xDC, 0x10}},
        {"%x1 %v2 %c3 %k4 %K5", {0xFD, 1, 0xF2, 2, 0xCF, 3, 0xD9, 4, 0xDA, 5}},
        {"%D6 %S7 %R8", {0xDE, 6, 0xDF, 7, 0xE0, 8}},
    };
    for (const auto& k : cases) expect_bytes(k);
}

TEST(ScorewrightLoops, CompileWithCountsExitsAndTicks) {
    // The byte after 0xE2 is the count less one, so no count means 2 and a count of 0 wraps to
    // 0xFF with no ticks. An exit's last two bytes are a block offset, low byte first, just past
    // the loop's 0xE3: with the loop at 0x26, that is 0x2F. Ticks multiply the whole body,
    // including the part after the exit.
    const ByteCase cases[] = {
        {"[3 c d ]", {0xE2, 0x02, 0x04, 0x20, 0xE3}, 96},
        {"[ c d ]", {0xE2, 0x01, 0x04, 0x20, 0xE3}, 64},
        {"[2 c | d ]", {0xE2, 0x01, 0x04, 0xF5, 0x02, 0x2F, 0x00, 0x20, 0xE3}, 64},
        {"/:2 c / d :/", {0xE2, 0x01, 0x04, 0xF5, 0x02, 0x2F, 0x00, 0x20, 0xE3}, 64},
        {"[2 ]", {0xE2, 0x01, 0xE3}, 0},
        {"[1 c ]", {0xE2, 0x00, 0x04, 0xE3}, 16},
        {"[0 c ]", {0xE2, 0xFF, 0x04, 0xE3}, 0},
        {"[2 [3 c ] ]", {0xE2, 0x01, 0xE2, 0x02, 0x04, 0xE3, 0xE3}, 96},
        {"c [2 | d ] e",
         {0x04, 0xE2, 0x01, 0xF5, 0x02, 0x2F, 0x00, 0x20, 0xE3, 0x3C},
         16 + 32 + 16},
    };
    for (const auto& k : cases) expect_bytes(k);
}

TEST(ScorewrightLoops, ReportTicksAsTheyGo) {
    // The loop's end already includes its repeats: 16 + 2 * 16 = 48. The '$' prints the tick it
    // stands at and adds none.
    EXPECT_EQ(compile("c [2 d ] $ e").printed,
              "\nParsing header...\n\nParsing channel 1...\n"
              "Begin loop at 16 End loop at 48 Channel loop at 48 Channel length: 64 ");
}

TEST(ScorewrightLoops, NestSixtyFourDeepButNoDeeper) {
    std::string deep = std::string(64, '[') + " c " + std::string(64, ']');
    Compiled ok = compile(deep);
    EXPECT_EQ(ok.status, 0);
    // Each level costs three bytes, 0xE2 with its count and 0xE3, and the one note adds the last.
    EXPECT_EQ(ok.channel.size(), 64 * 3 + 1u);

    // The leading "c " takes two columns, which puts the 65th bracket at column 67.
    std::string too_deep = "c " + std::string(65, '[') + " c " + std::string(65, ']');
    Compiled refused = compile(too_deep);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.printed.find("Loop nesting is too deep.\nSyntax error at line 1, col 67: '[' "
                                   "while parsing channel 1.\n"),
              std::string::npos)
        << refused.printed;
}

struct FailureCase {
    const char* fragment;
    const char* printed_tail; // what the compile printed last
};

TEST(ScorewrightSyntaxErrors, NameTheTokenThatBrokeTheCommand) {
    // Two kinds of failure appear. A command still waiting for something names the token it got
    // instead, as "v10, c" does at the c. A command that was already complete leaves the stray
    // token to be read as the next command, which adds the "Unhandled command" line: "k - 3" is a
    // finished k followed by '-'. A loop takes one exit, and its closing sign must match its
    // opening one.
    const FailureCase cases[] = {
        {"c2.", "'.' while parsing channel 1.\n"},
        {"c5", "col 2: '5' while parsing channel 1.\n"},
        {"r+", "'+' while parsing channel 1.\n"},
        {"^-", "'-' while parsing channel 1.\n"},
        {"c-4", "col 2: '-' while parsing channel 1.\n"},
        {"b+4", "col 2: '+' while parsing channel 1.\n"},
        {"b#", "col 2: '#' while parsing channel 1.\n"},
        {"c4..",
         "Unhandled command '.'.\nSyntax error at line 1, col 4: '.' while parsing channel 1.\n"},
        {"v10, c", "col 6: 'c' while parsing channel 1.\n"},
        {"m10 c", "col 5: 'c' while parsing channel 1.\n"},
        {"t", "col 3: ';' while parsing channel 1.\n"},
        {"k - 3", "Unhandled command '-'.\nSyntax error at line 1, col 3: '-' while parsing "
                  "channel 1.\n"},
        {"@ c", "col 3: 'c' while parsing channel 1.\n"},
        {"p0 10,20", "col 4: '10' while parsing channel 1.\n"},
        {"%A-1", "Unhandled command '-'.\nSyntax error at line 1, col 3: '-' while parsing "
                 "channel 1.\n"},
        {"%d5", "Unhandled command '5'.\nSyntax error at line 1, col 3: '5' while parsing "
                "channel 1.\n"},
        {"l8", "Unhandled command 'l'.\nSyntax error at line 1, col 1: 'l' while parsing "
               "channel 1.\n"},
        {"c #WAVE 32,1;", "Unhandled command '#WAVE'.\nSyntax error at line 1, col 3: '#WAVE' "
                          "while parsing channel 1.\n"},
        {"[2 c", "col 6: ';' while parsing channel 1.\n"},
        {"[2 c | d | e ]", "Unhandled command '|'.\nSyntax error at line 1, col 10: '|' while "
                           "parsing channel 1.\n"},
        {"[2 c :/", "Unhandled command ':/'.\nSyntax error at line 1, col 6: ':/' while "
                    "parsing channel 1.\n"},
        {"]", "Unhandled command ']'.\nSyntax error at line 1, col 1: ']' while parsing channel "
              "1.\n"},
        {"c Q", "\nIllegal command 'Q': line 1, col 3\n\nSyntax error at line 1, col 3: 'ERROR' "
                "while parsing channel 1.\n"},
    };
    for (const auto& k : cases) {
        Compiled got = compile(k.fragment);
        EXPECT_EQ(got.status, 1) << k.fragment;
        std::string tail = k.printed_tail;
        // Stops the test before the subtraction below can wrap on output shorter than the tail.
        ASSERT_GE(got.printed.size(), tail.size()) << k.fragment;
        EXPECT_EQ(got.printed.substr(got.printed.size() - tail.size()), tail) << k.fragment;
    }
}

TEST(ScorewrightSyntaxErrors, EndOfTextAfterANoteOrArgument) {
    // These scores bypass compile() because its added semicolon would hide the end of the text.
    for (const char* score : {"c", "c4", "v10", "[2 c", "t5,"}) {
        std::ostringstream out;
        score::Compiler c(out, score);
        EXPECT_EQ(score::compile_song(c), 1) << score;
        EXPECT_NE(out.str().find("'EOF' while parsing channel 1.\n"), std::string::npos) << score;
    }
}

} // namespace
