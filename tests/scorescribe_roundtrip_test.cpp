// The decompiler in memory: scores are compiled, their blocks and records decompiled, and the
// decompiled scores compiled again, which must give the very same bytes; a second decompile
// must give the same text. Blocks that no score can produce are refused with exact messages.
#include "decompiler/decompile.h"
#include "decompiler/search.h"
#include "score/compiler.h"
#include "tests/support/refusal_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Compiled {
    bool ok = false;
    Bytes block;
    decompiler::InstrumentRecord instrument{};
    decompiler::DrumRecord drum{};
    std::string printed;
};

Compiled compile(const std::string& score) {
    std::ostringstream out;
    score::Compiler c(out, score);
    Compiled result;
    result.ok = score::compile_song(c) == 0;
    result.block = c.block;
    result.instrument = c.instrument_record;
    result.drum = c.drum_record;
    result.printed = out.str();
    return result;
}

const decompiler::Origin kOrigin{"song", 0, "song.instrument", 0, "song.drum", 0};

decompiler::Result decompile(const Compiled& c, bool annotate = false, bool levels_only = false) {
    return decompiler::decompile({c.block, c.instrument, c.drum}, kOrigin, {annotate, levels_only});
}

// compile -> decompile -> compile gives the same bytes; decompiling those gives the same text.
// Both ways of searching: the usual one (depth first, then by levels), and by levels alone.
void expect_round_trip(const std::string& score, bool annotate = false) {
    SCOPED_TRACE(score.substr(0, 200));
    Compiled first = compile(score);
    ASSERT_TRUE(first.ok) << first.printed;
    for (bool levels_only : {false, true}) {
        auto text = decompile(first, annotate, levels_only);
        ASSERT_TRUE(text.score) << text.refusal;
        Compiled second = compile(*text.score);
        ASSERT_TRUE(second.ok) << *text.score << second.printed;
        EXPECT_EQ(second.block, first.block) << *text.score;
        EXPECT_EQ(second.instrument, first.instrument) << *text.score;
        EXPECT_EQ(second.drum, first.drum) << *text.score;
        auto again = decompile(second, annotate, levels_only);
        ASSERT_TRUE(again.score) << again.refusal;
        EXPECT_EQ(*again.score, *text.score);
    }
}

TEST(ScorescribeRoundTrip, EveryNoteAndCommand) {
    const char* fragments[] = {
        "c1 c+2 d3 d+4. e4 f6 f+8. g8 g+12 a16 a+24 b32 ^48 r64 c e- b- d-",
        "v v10 v10,20 v10,20,30 m m10,20 m10,20,-1 t120 t120,5",
        "%b1 %b1,2 %f3 %f3,4 k k-3 k0 o-1 o300 p0,10,20 p 0 c p p1,2 p 0,0",
        "%A5 %A c %A0 %d %d0 %d1 %e %e0 %e1 %l %l0 %l1 %n %n0 %n1 %p %p0 %p1",
        "< > @0x10 %x1 %v2 %c3 %k4 %K5 %D6 %S7 %R8 v255 v0 p 255",
        "",
    };
    for (const char* f : fragments) expect_round_trip(std::string(f) + " ;");
}

TEST(ScorescribeRoundTrip, LoopsOfBothFormsWithCountsExitsAndNesting) {
    const char* fragments[] = {
        "[3 c d ]",
        "[ c d ]",
        "[2 c | d ]",
        "/:2 c / d :/",
        "[2 ]",
        "[1 c ]",
        "[0 c ]",
        "[256 c ]",
        "[2 [3 c ] ]",
        "c [2 | d ] e",
        "[2 c | ]",
        "/: [3 c | d ] / e :/",
        "[2 [2 [2 c | d ] | e ] | f ]",
    };
    for (const char* f : fragments) expect_round_trip(std::string(f) + " ;");
    std::string deep = std::string(64, '[') + " c | d " + std::string(64, ']') + " ;";
    expect_round_trip(deep);
}

TEST(ScorescribeRoundTrip, LoopPointAnywhere) {
    const char* scores[] = {
        "$ ;",           "c $ ;",          "$ c d ;",        "[2 $ c ] ;",
        "[2 c $ ] ;",    "[2 c | $ d ] ;", "[2 c $ | d ] ;", "c [2 d ] $ e ;",
        "[2 [3 $ ] ] ;", "c $ d $ e ;",
    };
    for (const char* s : scores) expect_round_trip(s);
}

TEST(ScorescribeRoundTrip, OneToEightChannelsAndRecords) {
    std::string score = "#WAVE 32,1;\n#WAVE 47,255;\n#DRUM c,1,2,3;\n#DRUM b,-1,-128,127;\n";
    for (int channel = 0; channel < 8; ++channel) {
        score += "c d ;\n";
        expect_round_trip(score);
        expect_round_trip(score, true);
    }
    expect_round_trip("; ; ; $ ; ;");
}

TEST(ScorescribeRoundTrip, AmbiguousArgumentCountsNeedBacktracking) {
    // Read with one argument byte, each of these "%b"/"%f" leaves a byte that breaks the
    // channel further on: a loop end without loop, an early channel end, a jump target
    // inside a command, a loop exit that disagrees with its loop.
    const char* scores[] = {
        "%b1,0xE3 c ;",
        "%b1,0xEB ;",
        "%f1,0xEB $ ;",
        "c $ %b1,0xF6 ;",
        "[2 %b1,0xF5 c | d ] ;",
        "%b0xF7,0xF7 %b0xF7,0xF7 %b0xF7,0xEB ;",
        "[2 c %f0xE3,0xE3 ] %b1,0xE2 ;",
        "%b0xE2,0xE3 %f0xE3,0xEB ;",
    };
    for (const char* s : scores) expect_round_trip(s);
}

TEST(ScorescribeRoundTrip, ReadingsThatOpenLoopsOfManyCountsDoNotDefeatTheSearch) {
    // Each "%b" read with one argument byte opens a loop whose count is the next note: the
    // wrong readings have open loops of every mix of three counts, too many to try one by one.
    const char* notes[] = {"c", "d", "e"};
    std::string score;
    for (int i = 0; i < 3000; ++i) score += std::string("%b0,0xE2 ") + notes[i % 3] + " ";
    expect_round_trip(score + ";");
    expect_round_trip("[2 " + score + "] ;");
}

TEST(ScorescribeRoundTrip, BiggestBlock) {
    // Eight channels of every kind of command, close to the 65,535 bytes a block can hold.
    const std::string phrase =
        "o4 @33 v 200,10 p 64 [2 c d e f | g a b > c < ] /:3 [4 c16 d16 e8. | f+4 ] r8 ^16 / "
        "g-32 a64 :/ t 120 %x 3 %v 0x40 m 3,4,5 k -5 %b1,2 %f3 ";
    int phrase_bytes = int(compile(phrase + ";").block.size()) - 39;
    int phrases = (65535 - 38) / 8 / phrase_bytes - 1;
    std::string score = "#WAVE 33,7;\n";
    for (int channel = 0; channel < 8; ++channel) {
        score += "$ ";
        for (int k = 0; k < phrases; ++k) score += phrase;
        score += ";\n";
    }
    Compiled c = compile(score);
    ASSERT_TRUE(c.ok);
    EXPECT_GT(c.block.size(), 60000u);
    expect_round_trip(score);
}

TEST(ScorescribeRoundTrip, TheExamples) {
    for (const char* name : {"/village_waltz.mml", "/harbor_night.mml"}) {
        std::ifstream file(std::string(EXAMPLES_DIR) + name);
        std::stringstream text;
        text << file.rdbuf();
        expect_round_trip(text.str());
    }
}

// With --annotate, each channel's closing line carries the tick count the compiler reports.
TEST(ScorescribeText, AnnotatedTicksAreTheCompilersChannelLengths) {
    std::ifstream file(std::string(EXAMPLES_DIR) + "/village_waltz.mml");
    std::stringstream text;
    text << file.rdbuf();
    std::ostringstream out;
    score::Compiler c(out, text.str());
    ASSERT_EQ(score::compile_song(c), 0);
    Compiled compiled = compile(text.str());
    auto annotated = decompile(compiled, true);
    ASSERT_TRUE(annotated.score);
    std::size_t at = 0;
    for (int k = 0; k < c.channel; ++k) {
        at = annotated.score->find("\n;  { ", at + 1);
        ASSERT_NE(at, std::string::npos);
        std::size_t tick = annotated.score->find("tick ", at) + 5;
        EXPECT_EQ(std::stol(annotated.score->substr(tick)), c.channel_length[k]) << k;
    }
}

TEST(ScorescribeText, ReadsLikeAScore) {
    Compiled c = compile("#WAVE 33,2;\n#DRUM a+,1,2,3;\nt120 @33 p 0 [2 c8 | d4. ] $ e ;\n;");
    auto text = decompile(c);
    ASSERT_TRUE(text.score);
    EXPECT_EQ(*text.score, "#WAVE 33,2;\n#DRUM a+,1,2,3;\n\n"
                           "{ Channel 1 }\nt120 @33 p 0\n[2\n    c8\n|\n    d4.\n]\n$ e4\n;\n\n"
                           "{ Channel 2 }\n;\n");
    auto annotated = decompile(c, true);
    ASSERT_TRUE(annotated.score);
    EXPECT_NE(
        annotated.score->find("[2  { 0x002C, tick 0 }\n    c8  { 0x002E, tick 0 }\n|  { "
                              "0x002F, tick 8 }\n    d4.  { 0x0033, tick 8 }\n]  { 0x0034, "
                              "tick 64 }\n$ e4  { 0x0035, tick 64 }\n;  { 0x0036, tick 80 }\n"),
        std::string::npos)
        << *annotated.score;
}

// ---- Refusals ------------------------------------------------------------------------------

// A block of one or more channels given as their bytes, with the header the compiler writes.
Bytes block_of(const std::vector<Bytes>& channels) {
    Bytes block(38, 0);
    std::vector<int> starts;
    for (const auto& ch : channels) {
        starts.push_back(int(block.size()));
        block.insert(block.end(), ch.begin(), ch.end());
    }
    auto put = [&](int at, int v) {
        block[at] = std::uint8_t(v), block[at + 1] = std::uint8_t(v >> 8);
    };
    int length = int(block.size());
    put(0, length), put(2, 38), put(4, length);
    for (int k = 0; k < 8; ++k) {
        int start = k < int(starts.size()) ? starts[k] : length;
        put(6 + 2 * k, start), put(22 + 2 * k, start);
    }
    return block;
}

std::string refusal_of(const Bytes& block) {
    auto result = decompiler::decompile({block, std::nullopt, std::nullopt}, kOrigin, {});
    EXPECT_FALSE(result.score);
    return result.refusal ? result.refusal->message : std::string();
}

std::string at(int channel, int pos, int byte) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "\nCannot decompile channel %d at block position 0x%04X (offset 0x%X in 'song'), "
                  "byte 0x%02X: ",
                  channel, pos, pos, byte);
    return text;
}

TEST(ScorescribeRefusal, BlocksNoScoreCanProduce) {
    struct Case {
        std::vector<Bytes> channels;
        std::string message;
    };
    const Case cases[] = {
        {{{0x04, 0xE6, 0xEB}},
         at(1, 0x27, 0xE6) +
             "no score command writes this opcode. Songs from games may use sound-driver commands "
             "that the score language lacks (0xE6 to 0xEA, 0xEC to 0xEF, 0xF3, 0xF4, 0xF9, 0xFA, "
             "0xFE, 0xFF); such a song has no score that compiles back to the same bytes.\n"},
        {{{0xEB}, {0x04, 0xC5, 0x01}, {0xEB}},
         at(2, 0x28, 0xC5) + "the command is 3 bytes long and runs past the channel's end at block "
                             "position 0x002A.\n"},
        {{{0x04}},
         at(1, 0x26, 0x04) + "the channel reaches its end at block position 0x0027 "
                             "without closing with 0xEB or with 0xF6 and its loop point.\n"},
        {{{0xE2, 0x01, 0x04, 0xF5, 0x03, 0x2F, 0x00, 0x20, 0xE3, 0xEB}},
         at(1, 0x29, 0xF5) + "the loop exit's count byte 0x03 is not one more than the count byte "
                             "0x01 of its loop, begun at block position 0x0026.\n"},
        {{{0xE2, 0x01, 0x04, 0xF5, 0x02, 0x30, 0x00, 0x20, 0xE3, 0x04, 0xEB}},
         at(1, 0x2E, 0xE3) + "this loop end is followed by block position 0x002F, but the loop's "
                             "exit at block position 0x0029 jumps to 0x0030.\n"},
        {{{0xE2, 0x01, 0x04, 0xF5, 0x02, 0x26, 0x00, 0x20, 0xE3, 0xEB}},
         at(1, 0x29, 0xF5) + "the loop exit jumps to block position 0x0026, which cannot lie right "
                             "after its loop's end.\n"},
        {{{0x04, 0xF5, 0x01, 0x2B, 0x00, 0xEB}},
         at(1, 0x27, 0xF5) + "a loop exit outside every loop.\n"},
        {{{0x04, 0xE3, 0xEB}}, at(1, 0x27, 0xE3) + "a loop end without a loop.\n"},
        {{{0xE2, 0x01, 0x04, 0xEB}},
         at(1, 0x29, 0xEB) + "the channel ends inside the loop begun at block position 0x0026.\n"},
        {{{0xC4, 0x05, 0xF6, 0x27, 0x00}},
         at(1, 0x28, 0xF6) +
             "the channel's closing jump goes to block position 0x0027, which is no "
             "command boundary of this channel.\n"},
        {{{0x04, 0xEB, 0x04, 0xEB}},
         at(1, 0x27, 0xEB) + "the channel ends here, but the header says it runs to block "
                             "position 0x002A.\n"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(refusal_of(block_of(k.channels)), k.message);
        auto levels = decompiler::decompile({block_of(k.channels), std::nullopt, std::nullopt},
                                            kOrigin, {false, true});
        EXPECT_EQ(levels.refusal, k.message);
    }

    Bytes deep;
    for (int i = 0; i < 65; ++i) deep.insert(deep.end(), {0xE2, 0x01});
    deep.insert(deep.end(), 65, 0xE3);
    deep.push_back(0xEB);
    EXPECT_EQ(refusal_of(block_of({deep})),
              at(1, 38 + 128, 0xE2) + "a loop nested deeper than 64 levels, which the compiler "
                                      "refuses.\n");
}

TEST(ScorescribeRefusal, HeadersTheCompilerDoesNotWrite) {
    struct Case {
        int at;
        int value;
        std::string why;
    };
    const Case cases[] = {
        {2, 40, "the first channel start is 0x0028, not 0x0026 (block position 0x0002, offset 0x2"},
        {4, 41,
         "the block length's second copy is 0x0029, not 0x0028 (block position 0x0004, "
         "offset 0x4"},
        {24, 39,
         "channel 2's start is 0x0027 in the second set but 0x0028 in the first (block "
         "position 0x0018, offset 0x18"},
        {6, 39,
         "channel 1 starts at 0x0027, not right after the header at 0x0026 (block position "
         "0x0006, offset 0x6"},
        {10, 39,
         "channel 3 starts at 0x0027 after channel 2, which the song lacks (block position "
         "0x000A, offset 0xA"},
    };
    for (const auto& k : cases) {
        Bytes block = block_of({{0x04, 0xEB}});
        block[k.at] = std::uint8_t(k.value), block[k.at + 1] = 0;
        if (k.at == 6 || k.at == 10) block[k.at + 16] = std::uint8_t(k.value), block[k.at + 17] = 0;
        EXPECT_EQ(refusal_of(block),
                  "\nThe block's header cannot come from a score: " + k.why + " in 'song').\n");
    }
}

TEST(ScorescribeRefusal, InstrumentSlotWithAHighByte) {
    Compiled c = compile("c ;");
    c.instrument[7] = 1;
    auto result = decompile(c);
    EXPECT_EQ(result.refusal,
              "\nThe instrument record cannot come from a score: instrument 35's slot holds "
              "0x0100, and no \"#WAVE\" directive writes a high byte (byte 0x01 at offset 0x7 in "
              "'song.instrument').\n");
}

TEST(ScorescribeSearch, HostileBlocksAreAnsweredWithinLinearWork) {
    // The most ambiguous byte codes: every byte a "%b", and "%b" pairs whose readings open
    // loops of differing counts; each fills the largest block, once closed by the channel's
    // end and once by an opcode no score writes, so that no reading exists.
    std::vector<Bytes> bodies;
    bodies.emplace_back(65535 - 38, 0xF7);
    Bytes loops;
    for (int i = 0; loops.size() + 4 < 65535 - 38; ++i)
        loops.insert(loops.end(), {0xF7, 0x00, 0xE2, std::uint8_t(i % 3)});
    bodies.push_back(loops);
    Bytes mixed;
    for (int i = 0; mixed.size() + 3 < 65535 - 38; ++i)
        mixed.insert(mixed.end(), {0xF8, std::uint8_t(i % 2 ? 0xE2 : 0xE3), 0x01});
    bodies.push_back(mixed);
    Bytes ends(128, 0xE2); // 64 loops open, then a loop end at every other byte for "%b" to skip
    for (int i = 1; i < 128; i += 2) ends[i] = 0x01;
    while (ends.size() + 2 < 65535 - 38) ends.insert(ends.end(), {0xF7, 0xE3});
    bodies.push_back(ends);
    for (std::size_t k = 0, count = bodies.size(); k < count; ++k) {
        bodies.push_back(bodies[k]);
        bodies.back().resize(65535 - 38, 0xF7);
        bodies.back().back() = 0xE6;
    }
    for (auto& body : bodies) {
        body.resize(65535 - 38, 0xF7);
        if (body.back() != 0xE6) body.back() = 0xEB;
        Bytes block = block_of({body});
        auto parse = decompiler::parse_channel(block, {38, 65535}, 0, kOrigin);
        // Both searches are capped at work linear in the channel's length (4 states a byte
        // depth first, 16 units a byte by levels); how long that takes is the benchmark's
        // to measure (BM_DecompileHostileBlock), not a test's on a shared or sanitized build.
        EXPECT_LE(parse.states, 20u * (65535 - 38) + (1u << 20) + (1u << 16)) << parse.refusal;
        EXPECT_EQ(parse.ok, body.back() == 0xEB) << parse.refusal;
    }
}

} // namespace
