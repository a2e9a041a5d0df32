// The shipped example scores compile, and their blocks hold together.
#include "score/compiler.h"
#include "tests/support/files.h"

#include "formats/bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace {

std::vector<std::filesystem::path> example_scores() {
    std::vector<std::filesystem::path> scores;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR))
        if (entry.path().extension() == ".mml") scores.push_back(entry.path());
    return scores;
}

// The header's fields agree with each other and with the block, and every channel ends in
// 0xEB or in a 0xF6 jump that stays inside the channel.
void expect_consistent_block(const std::vector<std::uint8_t>& block, int channels) {
    ASSERT_GE(block.size(), 38u);
    auto word = [&](std::size_t at) { return formats::load_u16le(&block[at]); };
    const std::size_t length = word(0);
    EXPECT_EQ(length, block.size());
    EXPECT_EQ(word(2), 38);
    EXPECT_EQ(word(4), length);
    std::vector<std::size_t> starts;
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(word(6 + 2 * ch), word(22 + 2 * ch)) << "channel " << ch + 1;
        if (ch < channels)
            starts.push_back(word(6 + 2 * ch));
        else
            EXPECT_EQ(word(6 + 2 * ch), length) << "channel " << ch + 1;
    }
    ASSERT_EQ(starts.front(), 38u);
    starts.push_back(length);
    for (int ch = 0; ch < channels; ++ch) {
        std::size_t begin = starts[ch], end = starts[ch + 1];
        ASSERT_LT(begin, end) << "channel " << ch + 1;
        if (block[end - 1] == 0xEB) continue;
        ASSERT_GE(end - begin, 3u);
        EXPECT_EQ(block[end - 3], 0xF6) << "channel " << ch + 1;
        std::size_t target = word(end - 2);
        EXPECT_GE(target, begin);
        EXPECT_LT(target, end);
    }
}

TEST(ToolkitExamples, CompileIntoConsistentBlocks) {
    auto scores = example_scores();
    ASSERT_GE(scores.size(), 2u);
    int channels_used = 0;
    for (const auto& path : scores) {
        std::ostringstream out;
        score::Compiler c(out, support::read_text(path));
        ASSERT_EQ(score::compile_song(c), 0) << path << "\n" << out.str();
        SCOPED_TRACE(path.string());
        // The demo compiles these: a warning would be the first thing a new user reads.
        for (const auto& d : c.diagnostics)
            ADD_FAILURE() << "line " << d.pos.line << ": " << d.message;
        expect_consistent_block(c.block, c.channel);
        channels_used = std::max(channels_used, c.channel);
    }
    EXPECT_EQ(channels_used, 8);
}

TEST(ToolkitExamples, UseEveryOpcodeBetweenThem) {
    // Opcodes by the command that writes them; 0xEB and 0xF6 close channels.
    const std::set<int> all = {
        0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2,
        0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1,
        0xE2, 0xE3, 0xE4, 0xE5, 0xEB, 0xF0, 0xF1, 0xF2, 0xF5, 0xF6, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD};
    std::set<int> seen;
    for (const auto& path : example_scores()) {
        std::ostringstream out;
        score::Compiler c(out, support::read_text(path));
        ASSERT_EQ(score::compile_song(c), 0) << path;
        // Argument bytes may look like opcodes too, so this only shows that none is missing.
        seen.insert(c.block.begin() + 38, c.block.end());
    }
    for (int opcode : all) EXPECT_TRUE(seen.count(opcode)) << std::hex << opcode;
}

} // namespace
