// The console's Gaussian interpolation: its table, hand-computed outputs (the 16-bit wrap of
// the first three products, the clamp, the low bit), the pitch counter, the as-heard measure
// and blockthaw --interpolate / --pitch.
#include "formats/brr_dsp_interpolate.h"
#include "formats/bytes.h"
#include "sample_codec/blockthaw.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

namespace {

using namespace codec_fixtures;
namespace fs = std::filesystem;
using formats::kGaussianTable;

TEST(GaussianTable, HoldsTheConsolesTaps) {
    ASSERT_EQ(kGaussianTable.size(), 512u);
    EXPECT_EQ(
        (std::array{kGaussianTable[0], kGaussianTable[1], kGaussianTable[2], kGaussianTable[3]}),
        (std::array<std::int16_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(kGaussianTable[16], 1);
    EXPECT_EQ(kGaussianTable[127], 56);
    EXPECT_EQ(kGaussianTable[128], 58);
    EXPECT_EQ(kGaussianTable[383], 965);
    EXPECT_EQ(kGaussianTable[384], 969);
    EXPECT_EQ(kGaussianTable[510], 1305);
    EXPECT_TRUE(std::is_sorted(kGaussianTable.begin(), kGaussianTable.end()));
    auto taps = formats::kUnitPitchTaps;
    EXPECT_EQ((std::array{taps.oldest, taps.older, taps.newer, taps.newest}),
              (std::array<std::int32_t, 4>{370, 1305, 374, 0}));
    // Every fraction's four taps sum to about 2048 (unity gain).
    for (std::uint32_t f = 0; f < 256; ++f) {
        auto t = formats::gaussian_taps(f);
        EXPECT_NEAR(t.oldest + t.older + t.newer + t.newest, 2048, 3) << f;
    }
}

TEST(GaussianInterpolation, HandComputedOutputs) {
    struct Case {
        const char* name;
        std::uint32_t fraction;
        std::array<std::int32_t, 4> samples; // oldest first
        std::int16_t value;
        bool wrapped;
    };
    const Case cases[] = {
        // 180 + 1274 - 548 (the shift rounds toward minus infinity) + 0
        {"f = 0", 0, {1000, 2000, -3000, 4000}, 906, false},
        // 27 + 942 - 1420 + 113
        {"f = 128", 128, {1000, 2000, -3000, 4000}, -338, false},
        // 5919 + 20878 + 5983 = 32780 leaves 16 bits: -32756, a click on the other rail
        {"wrap", 0, {32766, 32766, 32766, 0}, -32756, true},
        {"wrap down", 0, {-32768, -32768, -32768, 0}, 32752, true},
        // 0 + 5983 + 20878 in 16 bits, then + 5919: clamped to 32767, low bit cleared
        {"clamp", 255, {0, 32766, 32766, 32766}, 32766, false},
        {"clamp down", 255, {0, -32768, -32768, -32768}, -32768, false},
        {"low bit", 0, {0, 0, 11, 0}, 2, false},
    };
    for (const auto& c : cases) {
        auto out = formats::interpolate_sample(formats::gaussian_taps(c.fraction), c.samples[0],
                                               c.samples[1], c.samples[2], c.samples[3]);
        EXPECT_EQ(out.value, c.value) << c.name;
        EXPECT_EQ(out.wrapped, c.wrapped) << c.name;
    }
}

// The counter starts at 0 and steps by the pitch; samples before the first count as 0.
TEST(GaussianInterpolation, PitchCounter) {
    const std::vector<std::int16_t> s = {1000, 2000, -3000, 4000};
    EXPECT_EQ(formats::interpolate_dsp(s, 0x1000), (std::vector<std::int16_t>{0, 182, 1002, 906}));
    auto half = formats::interpolate_dsp(s, 0x800);
    ASSERT_EQ(half.size(), 8u);
    EXPECT_EQ(half[6], 906);  // counter 0x3000: sample 3, fraction 0
    EXPECT_EQ(half[7], -338); // counter 0x3800: fraction 0x80
    EXPECT_EQ(formats::interpolate_dsp(s, 0x3FFF).size(), 2u);
    EXPECT_EQ(formats::interpolated_length(65536, 1), 65536u * 4096);
    EXPECT_EQ(formats::interpolated_length(3, 0x2000), 2u);
}

TEST(HeardMeasure, BestDelayWrapsAndLargestError) {
    // Played back, a stream is heard two samples late: a constant stream is heard exactly
    // (but for the last bit) from there on, and a delay of 0 would count the ramp-up.
    std::vector<std::int16_t> flat(40, 1000);
    auto measure = formats::measure_as_heard(flat, flat);
    EXPECT_EQ(measure.delay, 3u); // the one output that still had a 0 in its taps is skipped
    EXPECT_EQ(measure.wraps, 0u);
    EXPECT_LE(measure.largest_error, 2);
    std::vector<std::int16_t> loud(40, 32767);
    auto wrapping = formats::measure_as_heard(loud, loud);
    EXPECT_EQ(wrapping.wraps, 37u); // every output with three full-scale samples in its taps
    EXPECT_GT(wrapping.largest_error, 60000);
    // Too short to compare: no energy at all.
    auto tiny = formats::measure_as_heard(std::vector<std::int16_t>(3, 5), flat);
    EXPECT_EQ(tiny.signal_energy, 0);
}

support::ProcessResult thaw(const support::TempDir& dir, const std::vector<std::string>& args) {
    return support::run_program(BLOCKTHAW_BIN, args, dir.path());
}

std::vector<std::int16_t> wav_samples(const Bytes& wav) {
    std::vector<std::int16_t> samples;
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        samples.push_back(formats::load_s16le(&wav[at]));
    return samples;
}

TEST(BlockthawInterpolate, WritesWhatTheConsolePlays) {
    support::TempDir dir;
    // Range 12, nibbles 7: the chip decodes 14336 (played as 28672) for all 16 samples.
    support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0xC1, 0x77)}));
    ASSERT_EQ(thaw(dir, {"--dsp", "in.brr", "dsp.wav"}).status, 0);
    auto decoded = wav_samples(support::read_bytes(dir / "dsp.wav"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--dsp", "--interpolate", "in.brr", "out.wav"},
             {"--interpolate", "in.brr", "out.wav"},
             {"--pitch", "0x1000", "in.brr", "out.wav"},
             {"--interpolate", "--pitch", "4096", "in.brr", "out.wav"}}) {
        auto result = thaw(dir, args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        Bytes wav = support::read_bytes(dir / "out.wav");
        ASSERT_EQ(wav.size(), 44u + 2 * 16);
        EXPECT_EQ(formats::load_u32le(&wav[24]), 32000u);
        EXPECT_EQ(wav_samples(wav), formats::interpolate_dsp(decoded, 0x1000));
        // 28672 x 374 / 2048, then + 28672 x 1305 / 2048, then + 28672 x 370 / 2048
        EXPECT_EQ(wav_samples(wav)[1], 5236);
        EXPECT_EQ(wav_samples(wav)[2], 5236 + 18270);
        EXPECT_EQ(wav_samples(wav)[3], 5236 + 18270 + 5180);
    }
    ASSERT_EQ(thaw(dir, {"--pitch", "0x0800", "in.brr", "slow.wav"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "slow.wav").size(), 44u + 2 * 32);
    ASSERT_EQ(thaw(dir, {"--pitch", "0x3FFF", "in.brr", "fast.wav"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "fast.wav").size(), 44u + 2 * 5); // ceil(16 x 4096 / 16383)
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
