// The event stream of a song's byte code: key-on times and lengths in units (192 to a whole
// note), ties joined, loop blocks with their exits, the channel loop point, and what is
// counted rather than played.
#include "player/sequence.h"

#include "formats/bytes.h"
#include "score/compiler.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

std::vector<std::uint8_t> compile(const std::string& text) {
    std::ostringstream out;
    score::Compiler c(out, text);
    c.quiet = true;
    EXPECT_EQ(score::compile_song(c), 0) << out.str();
    return score::take_song(std::move(c)).block;
}

player::Sequence read(const std::string& text, player::SequenceOptions options = {}) {
    auto block = compile(text);
    auto sequence = player::read_sequence(block, options);
    EXPECT_TRUE(sequence) << (sequence ? "" : sequence.refusal().message);
    return sequence ? *sequence : player::Sequence{};
}

// start, length, octave, row of every note of channel `channel`.
using Timing = std::vector<std::array<std::int64_t, 4>>;
Timing timing(const player::Sequence& s, int channel = 0) {
    Timing t;
    for (const auto& n : s.notes)
        if (n.channel == channel) t.push_back({n.start, n.length, n.octave, n.row});
    return t;
}

TEST(PlayerSequence, EveryLengthDotsAndTripletsAreWholeUnits) {
    // 1 2 3 4. 4 6 8. 8 12 16 24 32 48 64 in units: 192 96 64 72 48 32 36 24 16 12 8 6 4 3.
    auto s = read("o4 c1 c2 c3 c4. c4 c6 c8. c8 c12 c16 c24 c32 c48 c64 c;");
    const std::int64_t lengths[] = {192, 96, 64, 72, 48, 32, 36, 24, 16, 12, 8, 6, 4, 3, 48};
    ASSERT_EQ(s.notes.size(), std::size(lengths));
    std::int64_t start = 0;
    for (std::size_t i = 0; i < s.notes.size(); ++i) {
        EXPECT_EQ(s.notes[i].start, start) << i;
        EXPECT_EQ(s.notes[i].length, lengths[i]) << i;
        start += lengths[i];
    }
    EXPECT_EQ(s.end, start);
    EXPECT_TRUE(s.unmodelled.empty());
}

TEST(PlayerSequence, TiesJoinRestsKeyOffAndOctavesStep) {
    auto s = read("o4 c4 ^8 ^16 r4 > d8 < < e+8 ^4 r ^ f;");
    Timing expected = {{0, 84, 4, 0}, {132, 24, 5, 2}, {156, 72, 3, 5}, {324, 48, 3, 5}};
    EXPECT_EQ(timing(s), expected);
    // The other direction, as an assumption.
    player::SequenceOptions down;
    down.octave_step = player::OctaveStep::greater_down;
    auto d = read("o4 > c < < c;", down);
    ASSERT_EQ(d.notes.size(), 2u);
    EXPECT_EQ(d.notes[0].octave, 3);
    EXPECT_EQ(d.notes[1].octave, 5);
}

TEST(PlayerSequence, LoopBlocksRunTheirCountsAndExitsInBothForms) {
    // [3 c d] : 3 passes; [2 e | f] : e f e; /:2 g / a :/ the same; [2 [2 b] ] : 4 b.
    auto s = read("[3 c d ] [2 e | f ] /:2 g / a :/ [2 [2 b ] ] c;");
    std::vector<int> rows;
    for (const auto& n : s.notes) rows.push_back(n.row);
    std::vector<int> expected = {0, 2, 0, 2, 0, 2, 4, 5, 4, 7, 9, 7, 11, 11, 11, 11, 0};
    EXPECT_EQ(rows, expected);
    for (std::size_t i = 0; i < s.notes.size(); ++i) EXPECT_EQ(s.notes[i].start, 48 * i);
}

TEST(PlayerSequence, TheLoopPointPlaysAsOftenAsLoopsSays) {
    for (int loops : {1, 2, 3}) {
        player::SequenceOptions options;
        options.loops = loops;
        auto s = read("c8 $ d4 e4 ;", options);
        ASSERT_EQ(s.notes.size(), 1u + 2u * loops) << loops;
        ASSERT_EQ(s.loop_points.size(), 1u);
        EXPECT_EQ(s.loop_points[0].start, 24);
        ASSERT_EQ(s.loop_points[0].jumps.size(), std::size_t(loops));
        EXPECT_EQ(s.loop_points[0].jumps.back(), 24 + 96 * loops);
        EXPECT_EQ(s.end, 24 + 96 * loops);
    }
}

TEST(PlayerSequence, StateTempoAndChannelsAreCarried) {
    auto s = read("#WAVE 33,2; t120 @33 v100 p5 o3 c8 v50 t90 c8 ; o5 @40 d4 ;");
    ASSERT_EQ(s.notes.size(), 3u);
    EXPECT_EQ(s.notes[0], (player::Note{0, 0, 24, 3, 0, 1, 100, 33, 5}));
    EXPECT_EQ(s.notes[2], (player::Note{0, 24, 24, 3, 0, 1, 50, 33, 5}));
    EXPECT_EQ(s.notes[1].channel, 1);
    EXPECT_EQ(s.notes[1].slot, 8);
    std::vector<player::Tempo> tempos = {{0, 120, 0}, {24, 90, 0}};
    EXPECT_EQ(s.tempos, tempos);
}

TEST(PlayerSequence, WhatIsNotPlayedIsCountedPerChannel) {
    auto s = read("%b1 c %b2 %e1 v10,20 t100,3 c; m10,20 c;");
    std::vector<player::Unmodelled> expected = {
        {0, 0xC5, "v X,Y", 1}, {0, 0xD4, "%e1", 1}, {0, 0xF1, "t X,Y", 1},
        {0, 0xF7, "%b", 2},    {1, 0xC8, "m", 1},
    };
    EXPECT_EQ(s.unmodelled, expected);
    // The partial ones still set what they can.
    EXPECT_EQ(s.notes.back().volume, 10);
    EXPECT_EQ(s.tempos.back().value, 100);
}

TEST(PlayerSequence, ALoopThatPlaysNoTimeOrBadBytesCutTheChannelAndSaySo) {
    auto s = read("c [0 [0 [0 v1 ] ] ] d;");
    ASSERT_EQ(s.cut.size(), 1u);
    EXPECT_NE(s.cut[0].find("plays no time"), std::string::npos) << s.cut[0];
    EXPECT_EQ(s.notes.size(), 1u);

    auto block = compile("c d;");
    block[39] = 0xE6; // no score writes it
    auto bad = player::read_sequence(block, {});
    ASSERT_TRUE(bad);
    ASSERT_EQ(bad->cut.size(), 1u);
    EXPECT_NE(bad->cut[0].find("0xE6"), std::string::npos) << bad->cut[0];
    EXPECT_EQ(bad->notes.size(), 1u);
}

TEST(PlayerSequence, ABlockShorterThanItsHeaderOrLengthIsRefused) {
    auto block = compile("c;");
    EXPECT_FALSE(player::read_sequence(std::span(block).first(20), {}));
    block.pop_back();
    EXPECT_FALSE(player::read_sequence(block, {}));
}

} // namespace

namespace {

// Blocks of random bytes behind a header whose starts lie inside them: every reading ends,
// in bounded time, and nothing is read outside the block.
TEST(PlayerSequence, RandomBlocksAreReadToAnEndWithinTheBlock) {
    std::mt19937 random(38);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> block(38 + 1 + random() % 200);
        for (auto& b : block) b = static_cast<std::uint8_t>(random());
        formats::store_u16le(block.data(), static_cast<std::uint32_t>(block.size()));
        for (int c = 0; c < 8; ++c)
            formats::store_u16le(&block[6 + 2 * c],
                                 static_cast<std::uint32_t>(38 + random() % (block.size() - 38)));
        player::SequenceOptions options;
        options.until = 20000;
        auto s = player::read_sequence(block, options);
        ASSERT_TRUE(s) << round;
        for (const auto& n : s->notes) ASSERT_LE(n.start, 20000 + 192) << round;
    }
}

TEST(PlayerSequence, LoopsInsideLoopsStopAtTheLongestSongAndSaySo) {
    // 256 passes of 256 passes of 256 passes of a whole note: more than 12 hours at t120.
    auto s = read("[0 [0 [0 c1 ] ] ] ;");
    ASSERT_EQ(s.cut.size(), 1u);
    EXPECT_NE(s.cut[0].find("longer than"), std::string::npos) << s.cut[0];
    EXPECT_GE(s.end, player::kMostUnits);
}

} // namespace
