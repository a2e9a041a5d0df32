// blockthaw: the plain decoder's sample counts, failures and output, and its options --dsp,
// --interpolate and --pitch.
#include "formats/brr_dsp_interpolate.h"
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

// The two size fields of a WAV header, and whether the rest is the fixed header.
void expect_wav_of(const Bytes& file, std::uint32_t samples) {
    ASSERT_EQ(file.size(), 44 + 2 * samples);
    EXPECT_EQ(formats::load_u32le(&file[4]), 36 + 2 * samples);
    EXPECT_EQ(formats::load_u32le(&file[40]), 2 * samples);
    auto header = formats::make_wav_header(samples);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

std::vector<std::int16_t> wav_samples(const Bytes& wav) {
    std::vector<std::int16_t> samples;
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        samples.push_back(formats::load_s16le(&wav[at]));
    return samples;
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

// Range 0 keeps the 4-bit values as they are in the plain decoding; the console halves them
// into its 15 bits (7 becomes 3, written as 6) and wraps where the plain decoder saturates.
TEST(BlockthawDsp, DecodesAsTheConsoleAndReports) {
    support::TempDir dir;
    // Range 12, filter 1, nibble 7 after a block of range 12 and nibble 7: the console's
    // 15-bit sum 14336 + 14336 - 896 wraps negative; the plain decoder saturates.
    support::write_bytes(dir / "in.brr", cat({u16(27), brr_block(0x00, 0x77), brr_block(0xC0, 0x77),
                                              brr_block(0xC4 | 0x03, 0x77)}));
    ASSERT_EQ(thaw(dir, {"in.brr", "plain.wav"}).status, 0);
    auto result = thaw(dir, {"--dsp", "--report", "in.brr", "dsp.wav"});
    EXPECT_EQ(result.status, 0);
    Bytes plain = support::read_bytes(dir / "plain.wav");
    Bytes dsp = support::read_bytes(dir / "dsp.wav");
    ASSERT_EQ(dsp.size(), 44u + 2 * 48);
    EXPECT_EQ(formats::load_s16le(&plain[44]), 7);
    EXPECT_EQ(formats::load_s16le(&dsp[44]), 6);
    EXPECT_EQ(formats::load_s16le(&dsp[44 + 2 * 16]), 28672);
    EXPECT_EQ(formats::load_s16le(&plain[44 + 2 * 32]), 32767);
    // p1 = 14336: s = 14336 + 14336 + (-14336 >> 4) = 27776, past 16383: wraps to -4992.
    EXPECT_EQ(formats::load_s16le(&dsp[44 + 2 * 32]), -2 * 4992);
    const std::string counts = "Samples: 48, blocks: 3\n"
                               "Blocks per filter: 0: 2, 1: 1, 2: 0, 3: 0\n"
                               "Last block: end flag set, loop flag set\n";
    EXPECT_EQ(result.out.substr(0, counts.size()), counts);
    EXPECT_NE(result.out.find("largest difference "), std::string::npos);

    // Without --dsp the report is the same and the output stays the plain decoding.
    auto plain_report = thaw(dir, {"--report", "in.brr", "again.wav"});
    EXPECT_EQ(plain_report.out, result.out);
    EXPECT_EQ(support::read_bytes(dir / "again.wav"), plain);
}

TEST(BlockthawDsp, ReportOfASmallFile) {
    support::TempDir dir;
    support::write_bytes(dir / "sevens.brr", cat({u16(9), brr_block(0x01, 0x77)}));
    auto result = thaw(dir, {"--report", "sevens.brr", "out.wav"});
    // 16 samples of 7 against 6: SNR 10 log10(49) dB. Played, small values lose each
    // product's fraction: 6 is heard as 1 + 3 + 1 = 5, low bit cleared, 4.
    EXPECT_EQ(result.out, "Samples: 16, blocks: 1\n"
                          "Blocks per filter: 0: 1, 1: 0, 2: 0, 3: 0\n"
                          "Last block: end flag set, loop flag clear\n"
                          "Console's decoding against the plain one: SNR 16.90 dB, largest "
                          "difference 1\n"
                          "Played at pitch 0x1000 against the console's decoding: SNR 9.54 dB, "
                          "largest difference 2, interpolation wraps 0\n");
    support::write_bytes(dir / "silent.brr", cat({u16(0), brr_block(0x04), brr_block(0x08)}));
    EXPECT_EQ(thaw(dir, {"--report", "silent.brr", "out.wav"}).out,
              "Samples: 32, blocks: 2\n"
              "Blocks per filter: 0: 0, 1: 1, 2: 1, 3: 0\n"
              "Last block: end flag clear, loop flag clear\n"
              "Console's decoding against the plain one: SNR inf dB, largest difference 0\n"
              "Played at pitch 0x1000 against the console's decoding: SNR inf dB, largest "
              "difference 0, interpolation wraps 0\n");
}

TEST(BlockthawInterpolate, WritesWhatTheConsolePlays) {
    support::TempDir dir;
    // Range 12, nibbles 7: the chip decodes 14336 (played as 28672) for every sample; three
    // blocks, then one with the end flag, which the console never plays.
    Bytes block = brr_block(0xC0, 0x77);
    support::write_bytes(dir / "in.brr",
                         cat({u16(36), block, block, block, brr_block(0xC1, 0x77)}));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--dsp", "--interpolate", "in.brr", "out.wav"},
             {"--interpolate", "in.brr", "out.wav"},
             {"--pitch", "0x1000", "in.brr", "out.wav"},
             {"--interpolate", "--pitch", "4096", "in.brr", "out.wav"}}) {
        auto result = thaw(dir, args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        Bytes wav = support::read_bytes(dir / "out.wav");
        // The first output is the Gaussian over the first four samples, with no lead-in of
        // silence: 28672 x 370 / 2048 + 28672 x 1305 / 2048 + 28672 x 374 / 2048. The voice
        // is silenced when its decoder enters the end block: the last output's window
        // starts 27 samples before the end of the 64.
        ASSERT_EQ(wav.size(), 44u + 2 * 38);
        EXPECT_EQ(formats::load_u32le(&wav[24]), 32000u);
        EXPECT_EQ(formats::load_u32le(&wav[40]), 2u * 38);
        EXPECT_EQ(wav_samples(wav), std::vector<std::int16_t>(38, 5180 + 18270 + 5236));
    }
    // At half speed the decoder reaches the end block after 74 outputs, at double speed
    // after 20; a single end block is never played at all.
    ASSERT_EQ(thaw(dir, {"--pitch", "0x0800", "in.brr", "slow.wav"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "slow.wav").size(), 44u + 2 * 74);
    ASSERT_EQ(thaw(dir, {"--pitch", "0x2000", "in.brr", "fast.wav"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "fast.wav").size(), 44u + 2 * 20);
    support::write_bytes(dir / "one.brr", cat({u16(9), brr_block(0xC1, 0x77)}));
    ASSERT_EQ(thaw(dir, {"--interpolate", "one.brr", "one.wav"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "one.wav").size(), 44u);
}

TEST(BlockthawInterpolate, ANoteIsPlayedAtThePitchThePlayerGivesIt) {
    support::TempDir dir;
    Bytes block = brr_block(0xC0, 0x17);
    support::write_bytes(dir / "in.brr", cat({u16(27), block, block, brr_block(0xC3, 0x71)}));
    support::write_bytes(dir / "in.brr.pitch", u16(0x0800));
    // The pitch word 0x0800 is o4c's pitch: o5c is 0x1000, o4a 0x0800 * 2^(9/12) = 0x0D74.
    struct Case {
        std::vector<std::string> note;
        std::string pitch;
    } cases[] = {{{"--note", "o5c"}, "0x1000"},
                 {{"--note", "o4a"}, "0x0D74"},
                 {{"--note", "o3a", "--reference-note", "o3a"}, "0x0800"},
                 {{"--note", "o4c+"}, "0x087A"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = c.note;
        args.insert(args.end(), {"--seconds", "0.01", "in.brr", "note.wav"});
        auto result = thaw(dir, args);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(
            thaw(dir, {"--pitch", c.pitch, "--seconds", "0.01", "in.brr", "pitch.wav"}).status, 0);
        EXPECT_EQ(support::read_bytes(dir / "note.wav"), support::read_bytes(dir / "pitch.wav"))
            << c.pitch;
    }
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--note", "o9b"}, {"--note", "h4"}, {"--note", "o5c", "--pitch", "0x1000"}}) {
        auto args = bad;
        args.insert(args.end(), {"in.brr", "never.wav"});
        auto result = thaw(dir, args);
        EXPECT_EQ(result.status, 255) << bad[1];
        EXPECT_NE(result.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "never.wav"));
    }
}

TEST(BlockthawInterpolate, BadPitchesEndTheRunBeforeAnyFile) {
    support::TempDir dir;
    support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0xC1, 0x77)}));
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"--pitch=0", "in.brr", "out.wav"},
         "blockthaw: invalid value '0' after '--pitch': a number from 1 to 0x3FFF\n"},
        {{"--pitch", "0", "in.brr", "out.wav"},
         "blockthaw: invalid value '0' after '--pitch': a number from 1 to 0x3FFF\n"},
        {{"--pitch", "0x4000", "in.brr", "out.wav"},
         "blockthaw: invalid value '0x4000' after '--pitch': a number from 1 to 0x3FFF\n"},
        {{"--pitch", "-1", "in.brr", "out.wav"},
         "blockthaw: invalid value '-1' after '--pitch': a number from 1 to 0x3FFF\n"},
        {{"--pitch", "fast", "in.brr", "out.wav"},
         "blockthaw: invalid value 'fast' after '--pitch': a number from 1 to 0x3FFF\n"},
        {{"--interpolate", "--pitch"},
         "blockthaw: missing value after '--pitch': a number from 1 to 0x3FFF\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(blockthaw::run(c.args, out, err), -1) << c.err;
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), c.err);
        auto result = thaw(dir, c.args);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
}

TEST(BlockthawInterpolate, ReportTellsHowItSounds) {
    support::TempDir dir;
    // Range 12, nibbles -8: -32768 sixteen times; every output from the fourth on has three
    // of them in its first taps and wraps.
    support::write_bytes(dir / "loud.brr", cat({u16(9), brr_block(0xC1, 0x88)}));
    auto result = thaw(dir, {"--report", "loud.brr", "out.wav"});
    EXPECT_NE(result.out.find("Played at pitch 0x1000 against the console's decoding: SNR "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("interpolation wraps 13\n"), std::string::npos);
}

} // namespace

namespace {

// A looping sample: three blocks of range 8, the last with the end and loop flags.
Bytes looping_sample() {
    return cat({u16(27), brr_block(0x80, 0x17), brr_block(0x80, 0x71), brr_block(0x83, 0x35)});
}

TEST(BlockthawVoice, LoopsFromTheLoopFileOrOption) {
    support::TempDir dir;
    support::write_bytes(dir / "s", looping_sample());
    // Without --seconds: once through (48 samples) and the loop once more, at pitch 0x0800
    // twice as many outputs.
    struct Case {
        std::vector<std::string> args;
        std::size_t samples;
    };
    ASSERT_EQ(thaw(dir, {"--interpolate", "s", "whole.wav"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "whole.wav").size(), 44u + 2 * 96);
    support::write_bytes(dir / "s.loop", {18, 0}); // block 2
    const Case cases[] = {
        {{"--pitch", "0x0800", "s", "out.wav"}, 2 * (48 + 16)},
        {{"--loop", "9", "s", "out.wav"}, 48 + 32},
        {{"--seconds", "0.25", "s", "out.wav"}, 8000},
        {{"--seconds=0", "s", "out.wav"}, 0},
    };
    for (const auto& c : cases) {
        auto result = thaw(dir, c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(support::read_bytes(dir / "out.wav").size(), 44 + 2 * c.samples) << c.args[1];
    }
}

TEST(BlockthawVoice, EnvelopeKeyOffAndReport) {
    support::TempDir dir;
    support::write_bytes(dir / "s", looping_sample());
    support::write_bytes(dir / "s.ADSR", {0x8F, 0xE0}); // attack at once, sustain at the top
    auto result = thaw(dir, {"--report", "--seconds", "0.01", "--key-off", "0.005", "s", "a.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Rendered at pitch 0x1000: 320 samples, 0.010 seconds; envelope: "
                              "ADSR 0xE08F, key-off at sample 160; loops back to byte 0 (block "
                              "0)\n"),
              std::string::npos)
        << result.out;
    auto samples = wav_samples(support::read_bytes(dir / "a.wav"));
    ASSERT_EQ(samples.size(), 320u);
    // Released from 0x7FF by 8 a sample from sample 161: silent from sample 161 + 255 on,
    // which is past the end; at sample 300 the level is 0x7FF - 140 x 8.
    EXPECT_NE(samples[150], 0);
    // --gain overrides the .ADSR file; a key-off needs an envelope.
    ASSERT_EQ(thaw(dir, {"--gain", "0", "s", "g.wav"}).status, 0);
    for (std::int16_t s : wav_samples(support::read_bytes(dir / "g.wav"))) ASSERT_EQ(s, 0);
    fs::remove(dir / "s.ADSR");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"--key-off", "1", "s", "b.wav"},
         "blockthaw: --key-off releases an envelope: give --adsr or --gain\n"},
        {{"--seconds", "-1", "s", "b.wav"},
         "blockthaw: invalid value '-1' after '--seconds': a number of seconds from 0 to 36000\n"},
        {{"--gain", "0x7F", "--key-off", "1s", "s", "b.wav"},
         "blockthaw: invalid value '1s' after '--key-off': a number of seconds from 0 to 36000\n"},
        {{"--loop", "10", "s", "b.wav"},
         "blockthaw: the loop point 10 is not at a block's start (a multiple of 9 bytes)\n"},
        // Past the sample's three blocks, the loop would play silence after the first pass.
        {{"--loop", "27", "s", "b.wav"},
         "blockthaw: the loop point 27 is past the end of the sample: it has 3 blocks, 27 bytes, "
         "so the loop point is at most 18\n"},
        {{"--loop", "9000", "--report", "s", "b.wav"},
         "blockthaw: the loop point 9000 is past the end of the sample: it has 3 blocks, 27 "
         "bytes, so the loop point is at most 18\n"},
    };
    for (const auto& c : cases) {
        auto refused = thaw(dir, c.args);
        EXPECT_EQ(refused.status, 255);
        EXPECT_EQ(refused.err, c.err);
        EXPECT_FALSE(fs::exists(dir / "b.wav"));
    }
}

// A key-off releases the voice to silence, and there the output ends, however long the
// looping sample was asked to play; an ADSR word whose ADSR1 bit 7 is clear (GAIN rules, and
// none is given) plays at full level until then.
TEST(BlockthawVoice, TheReleaseEndsALoopingVoice) {
    support::TempDir dir;
    support::write_bytes(dir / "s", looping_sample());
    struct Case {
        std::vector<std::string> envelope;
        const char* shown;
    };
    const Case cases[] = {
        {{"--adsr", "0xE08F"}, "ADSR 0xE08F"},
        {{"--adsr", "0x0000"}, "ADSR 0x0000 (ADSR1 0x00: off, no GAIN: full level)"},
        {{"--gain", "0x7F"}, "GAIN 0x7F"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.envelope;
        args.insert(args.end(),
                    {"--report", "--seconds", "36000", "--key-off", "0.005", "s", "a.wav"});
        auto result = thaw(dir, args);
        ASSERT_EQ(result.status, 0) << result.err;
        auto samples = wav_samples(support::read_bytes(dir / "a.wav"));
        // Key-off seen at 160, released from at most 0x7FF by 8 a sample: silent within 256.
        EXPECT_GT(samples.size(), 161u) << c.shown;
        EXPECT_LE(samples.size(), 161u + 256) << c.shown;
        EXPECT_NE(samples[100], 0) << c.shown;
        EXPECT_NE(result.out.find(std::string("envelope: ") + c.shown + ", key-off at sample 160"),
                  std::string::npos)
            << result.out;
    }
    // Without a key-off the loop plays the time asked for.
    ASSERT_EQ(thaw(dir, {"--adsr", "0xE08F", "--seconds", "0.5", "s", "b.wav"}).status, 0);
    EXPECT_EQ(wav_samples(support::read_bytes(dir / "b.wav")).size(), 16000u);
}

} // namespace
