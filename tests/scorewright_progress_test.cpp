// The progress messages are gathered in a buffer and handed on in large pieces; whatever else
// is printed (an error, the driver's own messages) must still come after all the progress
// made before it, in process and through the program's standard output. The scores here print
// more progress than the buffer holds.
#include "score/compiler.h"
#include "score/message_buffer.h"

#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

constexpr int kLoops = 3000; // "Begin loop at 0 End loop at 0 " each: 90,000 bytes in all
constexpr int kLoopWidth = 4;

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

struct FailureCase {
    const char* tail;    // what follows the loops in channel 1
    const char* printed; // what the compile prints after the loops' progress
    int status;
};

// The column right after the loops, where each tail begins.
const std::string kCol = std::to_string(kLoops * kLoopWidth + 1);

const FailureCase kCases[] = {
    {"X ;",
     "\nIllegal command 'X': line 1, col 12001\n\nSyntax error at line 1, col 12001: "
     "'ERROR' while parsing channel 1.\n",
     1},
    {"l8 ;",
     "Unhandled command 'l'.\nSyntax error at line 1, col 12001: 'l' while parsing "
     "channel 1.\n",
     1},
    {"c5 ;", "\nSyntax error at line 1, col 12002: '5' while parsing channel 1.\n", 1},
    {";\n;", "Channel length: 0 \nParsing channel 2...\nChannel length: 0 ", 0},
};

std::string score_of(const FailureCase& k) {
    return repeat("[ ] ", kLoops) + k.tail;
}

std::string expected_output(const FailureCase& k) {
    return "\nParsing header...\n\nParsing channel 1...\n" +
           repeat("Begin loop at 0 End loop at 0 ", kLoops) + k.printed;
}

TEST(ScorewrightProgress, ComesOutBeforeWhatFollowsIt) {
    ASSERT_EQ(kCol, "12001");
    for (const auto& k : kCases) {
        std::ostringstream out;
        score::Compiler c(out, score_of(k));
        EXPECT_EQ(score::compile_song(c), k.status) << k.tail;
        EXPECT_EQ(out.str(), expected_output(k)) << k.tail; // while the compiler still lives
    }
}

TEST(ScorewrightProgress, ComesOutInOrderThroughTheProgram) {
    for (const auto& k : kCases) {
        support::TempDir dir;
        std::filesystem::create_directories(dir / "out/spc");
        support::write_text(dir / "song.mml", score_of(k));
        auto result =
            support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "song.mml", "-i", "1"}, dir.path());
        std::string written = k.status == 0 ? "\nWriting SPC header bytes...\n" : "";
        EXPECT_EQ(result.out, expected_output(k) + written) << k.tail;
        EXPECT_EQ(result.status, k.status) << k.tail;
    }
}

TEST(ScorewrightMessageBuffer, KeepsOrderWithDirectWritesAndFlushesWhenFull) {
    std::ostringstream out;
    {
        score::MessageBuffer text(out);
        text.put("a", -2147483647 - 1, "b");
        text.flush();
        out << "|";
        for (std::size_t i = 0; i < score::MessageBuffer::kCapacity; ++i) text.put("x");
        text.put("y", 7, "z"); // no room left: what was gathered goes first
        EXPECT_EQ(out.str().size(), 14 + score::MessageBuffer::kCapacity);
        text.put(std::string(score::MessageBuffer::kCapacity, 'w')); // longer than it
    } // the rest goes out when the buffer goes
    std::string expected = "a-2147483648b|" + std::string(score::MessageBuffer::kCapacity, 'x') +
                           "y7z" + std::string(score::MessageBuffer::kCapacity, 'w');
    EXPECT_EQ(out.str(), expected);
}

} // namespace
