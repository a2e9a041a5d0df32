/*
 * Checks the plain BRR codec, which predicts with exact integer arithmetic and saturates, from the
 * inside out: the prediction, one decoded sample, a block with its history, and the points where a
 * stream stops. The encoder follows, with its choice of range, its data bytes, its length prefix
 * and its end flag. A last test joins the two halves and shows what a round trip loses. Expected
 * values are worked out by hand or come from a simple reference loop kept here.
 */
#include "formats/brr.h"
#include "tests/codec_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using codec_fixtures::brr_block;
using codec_fixtures::cat;

// The weighted sum is divided once, toward zero. Filter 1 on -100 gives -1500 / 16 = -93.75 and so
// -93, where a right shift would give -94. Filter 3 on -1000 and -900 gives -68200 / 64, cut to
// -1065.
TEST(BrrPrediction, TruncatesTowardZero) {
    struct Case {
        unsigned filter;
        std::int32_t s1, s2, p;
    };
    const Case cases[] = {
        {0, 12345, -999, 0},
        {1, -100, 0, -93},
        {1, -1, 0, 0},
        {1, 32000, 0, 30000},
        {2, 1000, 900, 1062},
        {3, -1000, -900, -1065},
        {3, -1, 0, -1},
        {2, 32767, -32768, 93182}, // beyond 16 bits, kept exact
        {3, -32768, 32767, -85503},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formats::brr_prediction(c.filter, c.s1, c.s2), c.p)
            << "filter " << c.filter << " s1 " << c.s1 << " s2 " << c.s2;
    }
}

// Shifted nibble and prediction are added exactly, and only the sum is clamped to 16 bits: -3 << 5
// = -96 plus -93 gives -189. Ranges above 12 get no special treatment here, so 1 << 15 = 32768
// ends at 32767.
TEST(BrrSample, ExactSumSaturates) {
    struct Case {
        int nibble;
        unsigned range, filter;
        std::int32_t s1, s2;
        std::int16_t expected;
    };
    const Case cases[] = {
        {7, 0, 0, 0, 0, 7},
        {-8, 12, 0, 0, 0, -32768},
        {-3, 5, 1, -100, 0, -189},
        {0, 0, 2, 1000, 900, 1062},
        {0, 0, 3, -1000, -900, -1065},
        {1, 15, 0, 0, 0, 32767}, // the shift alone leaves 16 bits
        {2, 15, 0, 0, 0, 32767},
        {7, 15, 0, 0, 0, 32767},
        {-1, 15, 0, 0, 0, -32768},
        {7, 12, 1, 32000, 0, 32767}, // 28,672 + 30,000
        {-8, 12, 3, -32768, 32767, -32768},
        {-8, 0, 1, -32768, 0, -30728},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formats::decode_brr_sample(c.nibble, c.range, c.filter, c.s1, c.s2), c.expected)
            << "nibble " << c.nibble << " range " << c.range << " filter " << c.filter;
    }
}

// The prediction is 93182, and even the lowest nibble, -8 << 12 = -32768, leaves 60414, still
// above the top. Clamping the prediction before the addition would give -1 instead. The loop ends
// at range 12 because at 13 the same nibble would bring the sum down to 27646.
TEST(BrrSample, HugePredictionHoldsTheTopForEveryNibble) {
    for (unsigned range = 0; range <= 12; ++range) {
        for (int nibble = -8; nibble <= 7; ++nibble) {
            EXPECT_EQ(formats::decode_brr_sample(nibble, range, 2, 32767, -32768), 32767)
                << "nibble " << nibble << " range " << range;
        }
    }
}

// Block A: range 4, filter 0, every data byte 0x12, so its samples alternate 16, 32.
const support::Bytes block_a = brr_block(0x40, 0x12);

TEST(BrrBlock, NibblesInOrderHighFirst) {
    std::array<std::int16_t, 16> out{};
    formats::BrrHistory history;
    decode_brr_block(std::span<const std::uint8_t, 9>(block_a.data(), 9), history, out);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 2 == 0 ? 16 : 32) << i;
    // s1 is the latest sample and s2 the one before it; swapping them would break the predictions
    // of the next block.
    EXPECT_EQ(history.s1, 32);
    EXPECT_EQ(history.s2, 16);

    auto negative = brr_block(0x00, 0x8F); // -8 then -1
    auto samples = formats::decode_brr(negative);
    EXPECT_EQ(samples[0], -8);
    EXPECT_EQ(samples[1], -1);
}

// Zero nibbles leave the prediction alone in the output. A block on its own starts from a zero
// history and stays silent, while after block_a it starts from s1 = 32 and s2 = 16. The second
// sample already builds on the first one predicted.
TEST(BrrBlock, PredictionCrossesTheBlockBoundary) {
    struct Case {
        std::uint8_t header;
        std::int16_t alone0, alone1, after0, after1;
    };
    const Case cases[] = {
        {0x04, 0, 0, 30, 28}, // 15*32/16 = 30, 15*30/16 = 28
        {0x08, 0, 0, 46, 57}, // (61*32 - 30*16)/32 = 46, (61*46 - 30*32)/32 = 57
        {0x0C, 0, 0, 44, 53}, // (115*32 - 52*16)/64 = 44.5, (115*44 - 52*32)/64 = 53.06
    };
    for (const auto& c : cases) {
        auto alone = formats::decode_brr(brr_block(c.header));
        ASSERT_EQ(alone.size(), 16u);
        EXPECT_EQ(alone[0], c.alone0);
        EXPECT_EQ(alone[1], c.alone1);
        auto after = formats::decode_brr(cat({block_a, brr_block(c.header)}));
        ASSERT_EQ(after.size(), 32u);
        EXPECT_EQ(after[16], c.after0) << int(c.header);
        EXPECT_EQ(after[17], c.after1) << int(c.header);
    }
}

TEST(BrrDecode, StopsAtEndFlagBlockLimitOrEndOfInput) {
    struct Case {
        const char* name;
        support::Bytes input;
        std::size_t samples;
    };
    support::Bytes endless;
    // Four blocks more than the 4096 that make up 65536 samples, none with the end flag, so the
    // limit has to stop the decoder.
    for (int i = 0; i < 4100; ++i) endless = cat({endless, brr_block(0x40, 0x11)});
    const Case cases[] = {
        {"end flag on the first block", cat({brr_block(0x01), brr_block(0x00)}), 16},
        {"end flag on the third block",
         cat({brr_block(0x00), brr_block(0x02), brr_block(0x03), brr_block(0x00)}), 48},
        {"no end flag before the limit", endless, 65536},
        {"cut inside the third block", cat({brr_block(0), brr_block(0), support::Bytes(5)}), 32},
        {"cut inside the first block", support::Bytes(8), 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(formats::decode_brr(c.input).size(), c.samples) << c.name;
}

TEST(BrrDecode, LoopFlagChangesNothing) {
    auto plain = formats::decode_brr(cat({block_a, brr_block(0x69, 0x7A)}));
    // The headers differ from those above only in bit 1, the loop flag. The decoder goes through
    // the blocks once and does not follow the loop, so the length stays at 32.
    auto looped = formats::decode_brr(cat({brr_block(0x42, 0x12), brr_block(0x6B, 0x7A)}));
    EXPECT_EQ(plain.size(), 16u * 2);
    EXPECT_EQ(plain, looped);
}

using Block = std::array<std::int16_t, 16>;

// The range search as a loop: r starts at 3, grows while a sample shifted by r is neither
// 0 nor -1, and never shrinks.
unsigned reference_range(const Block& block) {
    // A nibble holds a sign and three more bits, so r = 3 corresponds to range 0. For 1000, 1000
    // >> 9 is 1 and 1000 >> 10 is 0, so r ends at 10 and the range is 7. No 16-bit sample needs r
    // above 15, which keeps the range within 12.
    int r = 3;
    for (std::int16_t s : block) {
        while ((s >> r) != 0 && (s >> r) != -1) ++r;
    }
    return static_cast<unsigned>(r - 3);
}

TEST(BrrEncode, RangeIsTheSmallestThatHoldsTheBlock) {
    struct Case {
        std::int16_t a, b;
        unsigned range;
    };
    // The limits are uneven, as a nibble runs from -8 to 7: -8 still fits range 0 but 8 needs
    // range 1, and likewise -1024 fits range 7 but 1024 needs 8.
    const Case cases[] = {
        {0, 0, 0},    {7, -8, 0},     {8, 0, 1},        {0, -9, 1},
        {15, -16, 1}, {16, 0, 2},     {1000, -1000, 7}, {1023, -1024, 7},
        {1024, 0, 8}, {32767, 0, 12}, {0, -32768, 12},  {-1, -1, 0},
    };
    for (const auto& c : cases) {
        Block block{};
        block[5] = c.a;
        block[12] = c.b;
        EXPECT_EQ(formats::brr_encode_range(block), c.range) << c.a << " " << c.b;
    }
}

TEST(BrrEncode, RangeMatchesTheSearchLoop) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 20000; ++trial) {
        Block block{};
        // A different loudness for each block. With full-scale noise alone nearly all blocks would
        // need range 12, and the lower ranges would go untested.
        int shift = static_cast<int>(random() % 16);
        for (auto& s : block)
            s = static_cast<std::int16_t>(static_cast<int>(random()) >> (16 + shift));
        ASSERT_EQ(formats::brr_encode_range(block), reference_range(block)) << trial;
    }
}

TEST(BrrEncode, DataBytesAreShiftedNibbles) {
    std::vector<std::int16_t> samples(16, 0);
    samples[0] = 1000;
    samples[1] = -1000;
    samples[2] = -1;    // floor(-1 / 128) = -1: 0xF
    samples[3] = 127;   // floor(127 / 128) = 0
    samples[15] = -129; // floor(-129 / 128) = -2: 0xE
    auto file = formats::encode_brr(samples);
    // The first two bytes are the length of the blocks, 9, low byte first. Then comes the header
    // 0x71: range 7, filter 0 and the end flag. 1000 >> 7 = 7 and -1000 >> 7 = -8 share the byte
    // 0x78.
    const support::Bytes expected = {0x09, 0x00, 0x71, 0x78, 0xF0, 0, 0, 0, 0, 0, 0x0E};
    EXPECT_EQ(file, expected);
}

TEST(BrrEncode, PrefixBlocksAndEndFlag) {
    struct Case {
        std::size_t samples, blocks;
    };
    // Samples that do not fill a block are dropped, so 15 give no block and 31 give one. With no
    // blocks the file is still the two bytes of the prefix.
    const Case cases[] = {{0, 0}, {8, 0}, {15, 0}, {16, 1}, {31, 1}, {48, 3}, {58240, 3640}};
    for (const auto& c : cases) {
        std::vector<std::int16_t> samples(c.samples, 300);
        auto file = formats::encode_brr(samples);
        ASSERT_EQ(file.size(), 2 + 9 * c.blocks) << c.samples;
        EXPECT_EQ(formats::load_u16le(file.data()), 9 * c.blocks);
        for (std::size_t b = 0; b < c.blocks; ++b) {
            bool last = b + 1 == c.blocks;
            // 300 needs range 6, as 300 >> 8 is 1 and 300 >> 9 is 0.
            EXPECT_EQ(file[2 + 9 * b], last ? 0x61 : 0x60) << "block " << b << " of " << c.blocks;
        }
    }
}

TEST(BrrEncode, NeverWritesMoreBlocksThanThePrefixCounts) {
    std::vector<std::int16_t> samples((formats::kBrrMaxPrefixedBlocks + 2) * 16, 1);
    auto file = formats::encode_brr(samples);
    // The 16-bit prefix counts bytes: 7281 blocks make 65529, and one more would make 65538, which
    // it cannot hold. The surplus samples are left out, and the end flag belongs on the last block
    // written.
    EXPECT_EQ(formats::load_u16le(file.data()), 65529u);
    EXPECT_EQ(file.size(), 2u + 65529u);
    EXPECT_EQ(file.back(), 0x11);
    EXPECT_EQ(file[file.size() - 9], 0x01);
}

// The encoder uses filter 0, so an error in one sample does not carry into the next and each
// result can be predicted alone. At range 7, 1000 comes back as 7 * 128 = 896 and -1000 as -8 *
// 128 = -1024.
TEST(BrrCodec, DecodingAnEncodingRoundsEachSampleDownToItsRange) {
    std::mt19937 random(7);
    std::vector<std::int16_t> samples(16 * 200);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        int shift = static_cast<int>((i / 16) % 16);
        samples[i] = static_cast<std::int16_t>(static_cast<int>(random()) >> (16 + shift));
    }
    auto file = formats::encode_brr(samples);
    auto decoded = formats::decode_brr(std::span(file).subspan(2));
    ASSERT_EQ(decoded.size(), samples.size());
    for (std::size_t b = 0; b < samples.size() / 16; ++b) {
        Block block;
        std::copy_n(samples.begin() + long(16 * b), 16, block.begin());
        // Taken from the reference loop and not from the encoded header, so a wrong range in the
        // encoder cannot hide itself.
        unsigned range = reference_range(block);
        for (std::size_t i = 0; i < 16; ++i) {
            // floor(s / 2^range) * 2^range
            int expected = (block[i] >> range) * (1 << range);
            ASSERT_EQ(decoded[16 * b + i], expected) << "block " << b << " sample " << i;
        }
    }
}

} // namespace
