// The driver table walked both ways: every note byte, every form of every command, the loop
// point and both loop forms compile to the bytes the table gives them, decompile, and the
// decompiled score compiles back to the very same bytes.
#include "decompiler/decompile.h"
#include "formats/driver_byte_code.h"
#include "score/compiler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One channel of a score, and the bytes the table says it compiles to (its end included).
struct Sample {
    std::string channel;
    Bytes bytes;
};

std::string length_text(const formats::Duration& d) {
    return std::to_string(d.length) + (d.dotted ? "." : "");
}

void add_notes(std::vector<Sample>& samples) {
    for (int row = 0; row < formats::kNoteRowCount; ++row)
        for (int index = 0; index < formats::kDurationCount; ++index)
            samples.push_back(
                {std::string(formats::kNoteRows[row]) + length_text(formats::kDurations[index]),
                 {formats::note_byte(row, index), formats::kChannelEnd}});
}

// Each number of argument bytes the command has an opcode for, with arguments 0, 200, 7.
void add_command(std::vector<Sample>& samples, const formats::Command& command) {
    constexpr std::uint8_t kValues[] = {0, 200, 7};
    for (int n = 0; n <= formats::kMostArguments; ++n) {
        if (command.op[n] == formats::kNo) continue;
        std::string text(command.token);
        Bytes bytes = {command.op[n]};
        for (int i = 0; i < n; ++i) {
            text += i > 0 || command.shape == formats::Shape::pan_fade ? "," : " ";
            text += std::to_string(kValues[i]);
            bytes.push_back(kValues[i]);
        }
        bytes.push_back(formats::kChannelEnd);
        samples.push_back({text, bytes});
    }
    if (command.shape == formats::Shape::key) // the byte is written without an argument too
        samples.push_back({std::string(command.token), {command.op[1], 0, formats::kChannelEnd}});
}

// "c $ c": the channel's closing jump goes to the second note, at position 39.
void add_loop_point(std::vector<Sample>& samples, const formats::Command& command) {
    constexpr std::uint8_t kQuarterC = formats::note_byte(0, 4);
    samples.push_back(
        {"c " + std::string(command.token) + " c",
         {kQuarterC, kQuarterC, formats::kChannelJump, formats::kSpcHeaderSize + 1, 0}});
}

// "[3 c | d ]" in each form; the exit's field holds the position after the loop end.
void add_loops(std::vector<Sample>& samples) {
    constexpr std::uint8_t kAfterEnd = formats::kSpcHeaderSize + 9;
    for (const auto& form : formats::kLoopForms)
        samples.push_back(
            {std::string(form.opener) + "3 c " + std::string(form.exit) + " d " +
                 std::string(form.end),
             {formats::kLoopBegin, 2, formats::note_byte(0, 4), formats::kLoopExit, 3, kAfterEnd, 0,
              formats::note_byte(2, 4), formats::kLoopEnd, formats::kChannelEnd}});
}

std::vector<Sample> every_entry() {
    std::vector<Sample> samples;
    add_notes(samples);
    for (const auto& command : formats::kCommands) {
        if (command.shape == formats::Shape::loop_point) add_loop_point(samples, command);
        if (command.shape != formats::Shape::loop && command.shape != formats::Shape::loop_point)
            add_command(samples, command);
    }
    add_loops(samples);
    return samples;
}

// The block's bytes after its header, or nothing when the score does not compile.
std::optional<Bytes> compile(const std::string& score) {
    std::ostringstream out;
    score::Compiler c(out, score);
    if (score::compile_song(c) != 0) return std::nullopt;
    return Bytes(c.block.begin() + formats::kSpcHeaderSize, c.block.end());
}

TEST(DriverByteCode, EveryEntryCompilesDecompilesAndCompilesBack) {
    const decompiler::Origin origin{"song", 0, "song.instrument", 0, "song.drum", 0};
    auto samples = every_entry();
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.channel);
        std::ostringstream out;
        score::Compiler c(out, sample.channel + " ;");
        ASSERT_EQ(score::compile_song(c), 0) << out.str();
        EXPECT_EQ(Bytes(c.block.begin() + formats::kSpcHeaderSize, c.block.end()), sample.bytes);
        auto text = decompiler::decompile({c.block, std::nullopt, std::nullopt}, origin, {}).score;
        ASSERT_TRUE(text);
        EXPECT_EQ(compile(*text), sample.bytes) << *text;
    }
}

} // namespace
