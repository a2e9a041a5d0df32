#include "formats/bytes.h"
#include "formats/wav.h"
#include "sample_codec/blockthaw.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

using namespace codec_fixtures;
namespace fs = std::filesystem;

support::ProcessResult thaw(const support::TempDir& dir, const std::vector<std::string>& args) {
    return support::run_program(BLOCKTHAW_BIN, args, dir.path());
}

// The two size fields of a WAV header, and whether the rest is the fixed header.
void expect_wav_of(const Bytes& file, std::uint32_t samples) {
    ASSERT_EQ(file.size(), 44 + 2 * samples);
    EXPECT_EQ(formats::load_u32le(&file[4]), 36 + 2 * samples);
    EXPECT_EQ(formats::load_u32le(&file[40]), 2 * samples);
    auto header = formats::make_wav_header(samples);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

TEST(Blockthaw, UsageWithFewerThanTwoArguments) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"in.brr"}}) {
        support::TempDir dir;
        support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01)}));
        auto result = thaw(dir, args);
        EXPECT_EQ(result.out, "Usage: blockthaw input_file output_file \n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(Blockthaw, FirstBlockWithEndFlagGivesSixteenSamples) {
    support::TempDir dir;
    // A wrong length prefix, a loop flag and a block after the end are all ignored.
    support::write_bytes(dir / "in.brr",
                         cat({u16(0x1234), brr_block(0x03 | 0x40, 0x1F), brr_block(0x00, 0x77)}));
    auto result = thaw(dir, {"in.brr", "out.wav", "ignored"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    Bytes wav = support::read_bytes(dir / "out.wav");
    expect_wav_of(wav, 16);
    EXPECT_EQ(wav.size(), 76u);
    EXPECT_EQ(formats::load_s16le(&wav[44]), 16);
    EXPECT_EQ(formats::load_s16le(&wav[46]), -16);
    EXPECT_FALSE(fs::exists(dir / "ignored"));
}

TEST(Blockthaw, SampleCountFollowsEndFlagLimitAndEndOfInput) {
    Bytes endless = u16(0);
    for (int i = 0; i < 4100; ++i) endless = cat({endless, brr_block(0xC8, 0x9C)});
    struct Case {
        const char* name;
        Bytes input;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {"more than 4,096 blocks without an end flag", endless, 65536},
        {"end flag on the third block",
         cat({u16(27), brr_block(0), brr_block(0), brr_block(1), brr_block(0)}), 48},
        {"input cut inside the third block",
         cat({u16(27), brr_block(0), brr_block(0), Bytes(5, 0x11)}), 32},
        {"length prefix only", u16(9), 0},
        {"a single byte", Bytes{0x09}, 0},
        {"empty file", {}, 0},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        support::write_bytes(dir / "in.brr", c.input);
        auto result = thaw(dir, {"in.brr", "out.wav"});
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        expect_wav_of(support::read_bytes(dir / "out.wav"), c.samples);
    }
}

TEST(Blockthaw, PredictionRunsOnAcrossBlocks) {
    support::TempDir dir;
    // Range 4, filter 0: 16, 32, ...; then filter 2 with zero nibbles predicts from 32 and 16.
    support::write_bytes(dir / "in.brr", cat({u16(18), brr_block(0x40, 0x12), brr_block(0x09)}));
    ASSERT_EQ(thaw(dir, {"in.brr", "out.wav"}).status, 0);
    Bytes wav = support::read_bytes(dir / "out.wav");
    expect_wav_of(wav, 32);
    EXPECT_EQ(formats::load_s16le(&wav[44 + 2 * 15]), 32);
    EXPECT_EQ(formats::load_s16le(&wav[44 + 2 * 16]), 46); // (61*32 - 30*16)/32
    EXPECT_EQ(formats::load_s16le(&wav[44 + 2 * 17]), 57); // (61*46 - 30*32)/32
}

TEST(Blockthaw, InputAndOutputMayBeTheSameFile) {
    support::TempDir dir;
    support::write_bytes(dir / "sample.brr", cat({u16(9), brr_block(0x01, 0x70)}));
    auto result = thaw(dir, {"sample.brr", "sample.brr"});
    EXPECT_EQ(result.status, 0);
    Bytes wav = support::read_bytes(dir / "sample.brr");
    expect_wav_of(wav, 16);
    EXPECT_EQ(formats::load_s16le(&wav[44]), 7);
}

TEST(Blockthaw, FailuresNameTheFileAndEndTheRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"missing input", {"missing.brr", "out.wav"}, "Unable to open file 'missing.brr'!\n"},
        {"input is a directory", {"adir", "out.wav"}, "Unable to open file 'adir'!\n"},
        {"output in a missing directory",
         {"in.brr", "no/such/out.wav"},
         "Unable to open file 'no/such/out.wav'!\n"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01)}));
        fs::create_directory(dir / "adir");
        auto result = thaw(dir, c.args);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.status, 255) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.name;
    }
}

TEST(Blockthaw, FailedWriteIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    support::TempDir dir;
    support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01)}));
    auto result = thaw(dir, {"in.brr", "/dev/full"});
    EXPECT_EQ(result.out, "Unable to write file '/dev/full'!\n");
    EXPECT_EQ(result.status, 255);

    std::ostringstream out;
    const std::string args[] = {(dir / "in.brr").string(), "/dev/full"};
    EXPECT_EQ(blockthaw::run(args, out), -1);
    EXPECT_EQ(out.str(), "Unable to write file '/dev/full'!\n");
}

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string entry; std::getline(dirs, entry, ':');) {
        fs::path candidate = fs::path(entry.empty() ? "." : entry) / name;
        if (access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).string();
    }
    return "";
}

TEST(Blockthaw, PythonWaveModuleReadsTheOutput) {
    std::string python = find_on_path("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not on PATH";
    support::TempDir dir;
    // Range 12 with nibbles 7 and -8 gives the extremes 28,672 and -32,768.
    support::write_bytes(dir / "in.brr", cat({u16(18), brr_block(0xC0, 0x78), brr_block(0x05)}));
    ASSERT_EQ(thaw(dir, {"in.brr", "out.wav"}).status, 0);
    const std::string script =
        "import sys, wave\n"
        "with wave.open(sys.argv[1], 'rb') as w:\n"
        "    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(),\n"
        "          w.getcomptype(), w.readframes(w.getnframes()).hex())\n";
    auto result = support::run_program(python, {"-c", script, "out.wav"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    std::string frames;
    for (int i = 0; i < 8; ++i)
        frames += "0070"
                  "0080"; // 28,672 then -32,768
    // Filter 1 predicts 15/16 of the previous sample: -30720, -28800, -27000, ...
    std::string expected = "1 2 32000 32 NONE " + frames;
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    Bytes wav = support::read_bytes(dir / "out.wav");
    std::string all_frames;
    for (std::size_t i = 44; i < wav.size(); ++i) {
        const char* hex = "0123456789abcdef";
        all_frames += hex[wav[i] >> 4];
        all_frames += hex[wav[i] & 0xF];
    }
    EXPECT_EQ(result.out, "1 2 32000 32 NONE " + all_frames + "\n");
    EXPECT_EQ(formats::load_s16le(&wav[44 + 32]), -30720);
}

} // namespace
