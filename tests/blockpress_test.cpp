// blockpress: the plain encoder's sizes, limits and failures, and its options --rate, --loop,
// --report and --as-heard.
#include "encoder/resample.h"
#include "encoder/shared_library.h"
#include "formats/brr.h"
#include "formats/brr_quality.h"
#include "formats/bytes.h"
#include "formats/dsp_voice.h"
#include "sample_codec/blockpress.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <sstream>

namespace {

using namespace codec_fixtures;
namespace fs = std::filesystem;

// A WAV file with a 58-byte header, as some tools write it: an 18-byte format chunk and a
// "fact" chunk. Its data bytes need not be an even number.
Bytes wav58(std::size_t data_bytes) {
    // The pattern i * 7 wraps at 256, so the data is neither silent nor constant. The header adds
    // up to 12 bytes of RIFF, 26 of format chunk, 12 of fact chunk and 8 of data chunk header: 58.
    Bytes data(data_bytes);
    for (std::size_t i = 0; i < data_bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // The 16 format bytes and a zero extension size make the 18-byte form, so a reader that
    // expects the data at byte 44 would start in the wrong place.
    Bytes file = riff_wave({chunk("fmt ", cat({fmt_fields(1, 1, 16), u16(0)})),
                            chunk("fact", u32(static_cast<std::uint32_t>(data_bytes / 2))),
                            chunk("data", data)});
    if (data_bytes % 2 != 0) file.pop_back(); // no pad byte: the file is 58 + data_bytes long
    return file;
}

// Printed on standard output while the run goes on: a run that only truncates still ends with
// status 0.
const char* const too_long = "\nWarning: Input file is too long, extra data will be truncated!\n";

// The frequency is given relative to the sample rate: 1 kHz at 48 kHz is 1.0 / 48. The amplitude
// must stay within 32767, or the cast to 16 bits no longer holds the rounded value.
std::vector<std::int16_t> sine(std::size_t count, double cycles_per_sample, double amplitude) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles_per_sample * i)));
    }
    return samples;
}

// The header byte of every block of a BRR sample file.
std::vector<std::uint8_t> headers(const Bytes& brr) {
    std::vector<std::uint8_t> all;
    // Starts behind the 2-byte word in front and steps by whole 9-byte blocks, so a file of 20
    // bytes gives the bytes at 2 and 11.
    for (std::size_t at = formats::kBrrPrefixSize; at < brr.size(); at += formats::kBrrBlockSize)
        all.push_back(brr[at]);
    return all;
}

// No arguments is a request for help and not a failure: the status is 0, the text has no newline
// at its end, and no file may appear.
TEST(Blockpress, UsageWithoutArguments) {
    support::TempDir dir;
    auto result = press(dir, {});
    EXPECT_EQ(result.out, "Usage: blockpress <input file> [output file]");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The default encoder takes whole blocks of 16 samples, at most 58,240 of them: 3,640 blocks of 9
// bytes and the 2-byte length word make 32,762. One sample more brings the warning and the same
// size.
TEST(Blockpress, SizesAndLimits) {
    struct Case {
        const char* name;
        Bytes input;
        std::string out;
        int status;
        std::size_t output_size; // 0: no output file
    };
    // Samples that do not fill a block are dropped: 47 give two blocks of 16, and the other 15 are
    // lost. Fewer than 16 leave no block at all and are refused as too short.
    const Case cases[] = {
        {"73 bytes", wav58(15), "\nInput file is too short!\n", 255, 0},
        {"74 bytes: 8 samples, less than a block", wav58(16), "\nInput file is too short!\n", 255,
         0},
        {"88 bytes: 15 samples, less than a block", wav58(30), "\nInput file is too short!\n", 255,
         0},
        {"90 bytes: one block", wav58(32), "", 0, 11},
        {"116,538 bytes", wav58(2 * 58240), "", 0, 32762},
        {"116,540 bytes", wav58(2 * 58241), too_long, 0, 32762},
        {"44-byte header, 7 samples", plain_wav(std::vector<std::int16_t>(7, 1)),
         "\nInput file is too short!\n", 255, 0},
        {"44-byte header, 47 samples", plain_wav(std::vector<std::int16_t>(47, 1)), "", 0, 2 + 18},
        {"raw bytes", Bytes(200, 0x41), "\nInput file is not a WAV file!\n", 255, 0},
        {"stereo", riff_wave({chunk("fmt ", fmt_fields(1, 2, 16)), chunk("data", Bytes(400))}),
         "\nInput file is not 16-bit PCM mono!\n", 255, 0},
        {"8-bit", riff_wave({chunk("fmt ", fmt_fields(1, 1, 8)), chunk("data", Bytes(400))}),
         "\nInput file is not 16-bit PCM mono!\n", 255, 0},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        support::write_bytes(dir / "in.wav", c.input);
        // A third name is accepted and has no effect, which the check for a file called "ignored"
        // pins down.
        auto result = press(dir, {"in.wav", "out.brr", "ignored"});
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_FALSE(fs::exists(dir / "ignored")) << c.name;
        // A refused input must not leave an empty or partial output behind; the remaining checks
        // need a file, so the case ends here.
        if (c.output_size == 0) {
            EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.name;
            continue;
        }
        Bytes brr = support::read_bytes(dir / "out.brr");
        ASSERT_EQ(brr.size(), c.output_size) << c.name;
        // The length word counts the block bytes without itself: 9 for the file of 11 bytes.
        EXPECT_EQ(formats::load_u16le(brr.data()), c.output_size - 2) << c.name;
        if (brr.size() > 2) {
            // Nine bytes from the end is the header of the last block, and its bit 0 is the end
            // flag that stops the console's decoder.
            EXPECT_EQ(brr[brr.size() - 9] & 1, 1) << c.name;
        }
    }
}

// Pins the exact bytes for two blocks whose marked samples sit at the start of each and at the
// very end, so a shift by one sample or a lost tail shows up.
TEST(Blockpress, EncodesEverySampleOfAStandardWav) {
    std::vector<std::int16_t> samples(32, 0);
    samples[0] = 1000; // first sample of the file: nothing may be skipped
    samples[1] = -1000;
    samples[16] = 7;
    samples[31] = -8;
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", plain_wav(samples));
    ASSERT_EQ(press(dir, {"in.wav", "out.brr"}).status, 0);
    // 18 is the length of two blocks. Header 0x70 is range 7 with filter 0: 1000 becomes nibble 7
    // (7 * 128 = 896) and -1000 becomes 8, which is -8 (-1024). Header 0x01 is range 0 with the
    // end flag; sample 16 is the high nibble of its first data byte, and sample 31 the low nibble
    // of its last.
    const Bytes expected = {18, 0,    0x70, 0x78, 0, 0, 0, 0, 0, 0,
                            0,  0x01, 0x70, 0,    0, 0, 0, 0, 0, 0x08};
    EXPECT_EQ(support::read_bytes(dir / "out.brr"), expected);
}

// Without an output name the result goes to the input path with ".brr" added, not in place of
// ".wav". The second path has 355 characters, while each of its parts stays short enough for
// common file systems.
TEST(Blockpress, DefaultOutputNameHasNoLengthLimit) {
    support::TempDir dir;
    std::string folder(200, 'd');
    std::string input = folder + "/" + std::string(150, 's') + ".wav";
    fs::create_directory(dir / folder);
    support::write_bytes(dir / "song.wav", wav58(32));
    support::write_bytes(dir / input, wav58(32));
    for (const std::string& path : {std::string("song.wav"), input}) {
        auto result = press(dir, {path});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(support::read_bytes(dir / (path + ".brr")).size(), 11u) << path.size();
    }
}

// Holds only if the input is read completely before the output is opened for writing, since
// opening would empty the file. The 122-byte WAV file is replaced by two blocks.
TEST(Blockpress, InputAndOutputMayBeTheSameFile) {
    support::TempDir dir;
    support::write_bytes(dir / "x", wav58(64));
    auto result = press(dir, {"x", "x"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(support::read_bytes(dir / "x").size(), 2u + 18);
}

// The message must name the path as it was given, and the status must be 255, whether the run
// stops at reading, opening or writing.
TEST(Blockpress, FailuresNameTheFileAndEndTheRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"missing input", {"missing.wav"}, "\nUnable to open input file 'missing.wav'!\n"},
        {"input is a directory", {"adir", "out.brr"}, "\nUnable to open input file 'adir'!\n"},
        {"output in a missing directory after the warning",
         {"long.wav", "no/such/out.brr"},
         std::string(too_long) + "\nUnable to open output file 'no/such/out.brr'!\n"},
        {"write fails",
         {"long.wav", "/dev/full"},
         std::string(too_long) + "\nUnable to write output file '/dev/full'!\n"},
    };
    for (const auto& c : cases) {
        // On Linux this device opens normally and fails on writing, which is how the write error
        // is reached. Systems without it skip the case.
        if (c.args.back() == "/dev/full" && !fs::exists("/dev/full")) continue;
        support::TempDir dir;
        // 60,000 samples exceed the limit of 58,240, so the warning comes out before the output is
        // tried, and the expected text has both in that order.
        support::write_bytes(dir / "long.wav", wav58(2 * 60000));
        fs::create_directory(dir / "adir");
        auto result = press(dir, c.args);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.status, 255) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "missing.wav.brr")) << c.name;
    }
}

// Calls the library entry point directly: it must write to the stream it is given and return the
// status, so that another program can host it.
TEST(Blockpress, RunsInProcess) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav58(2 * 58241));
    std::ostringstream out;
    const std::string args[] = {(dir / "in.wav").string()};
    EXPECT_EQ(blockpress::run(args, out), 0);
    EXPECT_EQ(out.str(), too_long);
    EXPECT_EQ(support::read_bytes(dir / "in.wav.brr").size(), 32762u);

    // An empty argument list takes the usage path here too, with the text on the caller's stream.
    std::ostringstream usage;
    EXPECT_EQ(blockpress::run({}, usage), 0);
    EXPECT_EQ(usage.str(), "Usage: blockpress <input file> [output file]");
}

// blockthaw -> blockpress -> blockthaw: the sample count survives, and filter-0 blocks of
// ranges up to 12 come back sample for sample.
TEST(BlockpressRoundTrip, KeepsEverySample) {
    // The seed is fixed, and the standard defines this generator's sequence, so each run tests the
    // same blocks.
    std::mt19937 random(11);
    // Both files keep a length word of 0 in front of their 360 bytes of blocks; the sizes expected
    // below require all 40 blocks to be decoded regardless.
    Bytes any_filter = u16(0), filter_zero = u16(0);
    for (int b = 0; b < 40; ++b) {
        Bytes block(9);
        for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
        // A random header may carry the end flag, which would stop decoding early. It is cleared
        // in every block and set again in the last one.
        block[0] &= 0xFE;
        if (b == 39) block[0] |= 1;
        any_filter = cat({any_filter, block});
        // The range goes in the high four bits and cycles through 0 to 12; the filter bits stay 0.
        // Block 39 has range 39 % 13 = 0 and the end flag, which gives 0x01.
        block[0] = static_cast<std::uint8_t>((b % 13) << 4 | (b == 39 ? 1 : 0));
        filter_zero = cat({filter_zero, block});
    }
    for (const Bytes* brr : {&any_filter, &filter_zero}) {
        support::TempDir dir;
        support::write_bytes(dir / "a.brr", *brr);
        ASSERT_EQ(support::run_program(BLOCKTHAW_BIN, {"a.brr", "a.wav"}, dir.path()).status, 0);
        ASSERT_EQ(press(dir, {"a.wav", "b.brr"}).status, 0);
        ASSERT_EQ(support::run_program(BLOCKTHAW_BIN, {"b.brr", "b.wav"}, dir.path()).status, 0);
        Bytes a = support::read_bytes(dir / "a.wav");
        Bytes b = support::read_bytes(dir / "b.wav");
        // 40 blocks of 16 samples are 640, at two bytes each behind a 44-byte header.
        EXPECT_EQ(a.size(), 44u + 2 * 640);
        EXPECT_EQ(b.size(), a.size());
        EXPECT_EQ(support::read_bytes(dir / "b.brr").size(), brr->size());
        // Only these blocks can come back exactly. The default encoder writes filter 0, so random
        // blocks with other filters are encoded anew with loss, and just their length is compared.
        if (brr == &filter_zero) {
            EXPECT_EQ(a, b);
        }
    }
}

TEST(BlockpressReport, CountsAndQualityAsTheConsoleDecodes) {
    std::vector<std::int16_t> samples(16, 0);
    samples[0] = 7;
    samples[1] = -8;
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(samples, 32000));
    auto result = press(dir, {"--report", "in.wav", "out.brr"});
    EXPECT_EQ(result.status, 0);
    // The console decodes 7 as 6: noise 1 against a signal of 49 + 64. It never plays the
    // block with the end flag, so what it plays of the only one is silence.
    EXPECT_EQ(result.out, "\nSamples: 16, blocks: 1\n"
                          "As the console decodes it: SNR 20.53 dB, largest error 1\n"
                          "Blocks per filter: 0: 1, 1: 0, 2: 0, 3: 0\n"
                          "As the console plays it at pitch 0x1000: SNR 0.00 dB, largest error "
                          "8, interpolation wraps 0\n");
    EXPECT_EQ(result.err, "blockpress: warning: the console never plays the last 16 samples (from "
                          "sample 0): it falls silent as it reaches the block with the end flag, "
                          "and up to 15 samples that fill no block are dropped. To have every "
                          "sample played: -q or --as-heard, which end the sample with a silent "
                          "block after the sound\n");
    // The report changes nothing in the file.
    ASSERT_EQ(press(dir, {"in.wav", "plain.brr"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "out.brr"), support::read_bytes(dir / "plain.brr"));
}

TEST(BlockpressRate, LengthFollowsTheRatio) {
    // The library gives round(count x to / from) samples.
    struct Case {
        std::size_t count;
        std::uint32_t from, to;
        std::size_t expected;
    };
    const Case cases[] = {
        {1000, 44100, 32000, 726},    {1000, 32000, 44100, 1378}, {7, 48000, 32000, 5},
        {58240, 8000, 32000, 232960}, {0, 44100, 32000, 0},
    };
    for (const auto& c : cases) {
        auto out = encoder::resample(std::vector<std::int16_t>(c.count, 1000), c.from, c.to);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->size(), c.expected) << c.count << " " << c.from << " " << c.to;
    }
}

TEST(BlockpressRate, KeepsTheToneAndItsLevel) {
    // 1 kHz at 48 kHz becomes 1 kHz at 32 kHz: 1/32 of a cycle per sample.
    auto out = encoder::resample(sine(4800, 1.0 / 48, 16000), 48000, 32000);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 3200u);
    auto expected = sine(3200, 1.0 / 32, 16000);
    int largest = 0;
    for (std::size_t i = 200; i < 3000; ++i) { // away from the edges
        largest = std::max(largest, std::abs((*out)[i] - expected[i]));
    }
    EXPECT_LE(largest, 2);
}

TEST(BlockpressRate, ResamplingOnlyWhatTheEncoderTakesChangesNothing) {
    for (auto [from, to] : {std::pair{48000u, 32000u}, {8000u, 32000u}, {32000u, 1000u}}) {
        std::size_t wanted = 58240;
        std::size_t needed = encoder::resample_input_needed(wanted, from, to);
        auto input = sine(needed + 20000, 0.0123, 20000);
        auto whole = encoder::resample(input, from, to);
        auto cut = encoder::resample(std::span(input).first(needed), from, to);
        ASSERT_TRUE(whole && cut);
        ASSERT_GE(cut->size(), wanted);
        EXPECT_TRUE(std::equal(cut->begin(), cut->begin() + wanted, whole->begin())) << from;
    }
}

TEST(BlockpressRate, EncodesTheResampledInput) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(sine(1000, 0.01, 8000), 44100));
    // 726 samples: 45 whole blocks by default; with --quality 46 (the last one padded, and
    // at least 10 samples of silence after the sound), then the end block.
    auto result = press(dir, {"--rate", "32000", "in.wav", "a.brr"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(support::read_bytes(dir / "a.brr").size(), 2u + 45 * 9);
    ASSERT_EQ(press(dir, {"-q", "--rate", "32000", "in.wav", "b.brr"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "b.brr").size(), 2u + 47 * 9);
    // At the input's own rate nothing is resampled.
    ASSERT_EQ(press(dir, {"--rate", "44100", "in.wav", "c.brr"}).status, 0);
    ASSERT_EQ(press(dir, {"in.wav", "d.brr"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "c.brr"), support::read_bytes(dir / "d.brr"));
}

TEST(BlockpressRate, LongInputsAndUnusableRates) {
    support::TempDir dir;
    // 100,000 samples at 48 kHz give 66,667 at 32 kHz: more than the encoder takes.
    support::write_bytes(dir / "long.wav", wav_at(sine(100000, 0.01, 8000), 48000));
    auto result = press(dir, {"--rate", "32000", "long.wav", "out.brr"});
    EXPECT_EQ(result.out, "\nWarning: Input file is too long, extra data will be truncated!\n");
    EXPECT_EQ(result.status, 0);
    // The limit applies to the samples after resampling, and 58,240 of them give the same size as
    // any other truncated input.
    EXPECT_EQ(support::read_bytes(dir / "out.brr").size(), 32762u);
    // 60,000 samples at 48 kHz give 40,000: no warning.
    support::write_bytes(dir / "fits.wav", wav_at(sine(60000, 0.01, 8000), 48000));
    EXPECT_EQ(press(dir, {"--rate", "32000", "fits.wav", "fits.brr"}).out, "");
    // The file holds more than 58,240 samples, but its 40,000 resampled ones make exactly 2,500
    // blocks, so a check made on the input's length would warn wrongly.
    EXPECT_EQ(support::read_bytes(dir / "fits.brr").size(), 2u + 2500 * 9);

    // 999 Hz is just below 1000 Hz, which the tests above do resample to. The refusal has to come
    // before an output file is created.
    support::write_bytes(dir / "slow.wav", wav_at(sine(100, 0.01, 8000), 999));
    result = press(dir, {"--rate", "32000", "slow.wav", "slow.brr"});
    EXPECT_EQ(result.out, "\nInput sample rate 999 cannot be resampled!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(fs::exists(dir / "slow.brr"));
    // A rate of 0 is a broken header in every mode, not only where the rate is used.
    support::write_bytes(dir / "zero.wav", wav_at(sine(100, 0.01, 8000), 0));
    // The empty list is the default mode. The others cover the quality encoder, the as-heard
    // encoder and resampling, which must all give the same refusal.
    for (std::vector<std::string> mode :
         {std::vector<std::string>{}, {"-q"}, {"--as-heard"}, {"--rate", "32000"}}) {
        // After this insert mode[0] exists for the empty list as well, so it can label a failure.
        mode.insert(mode.end(), {"zero.wav", "zero.brr"});
        result = press(dir, mode);
        EXPECT_EQ(result.out, "\nInput file is not a WAV file!\n") << mode[0];
        EXPECT_NE(result.err.find("sample rate of 0 Hz"), std::string::npos) << result.err;
        EXPECT_EQ(result.status, 255);
        EXPECT_FALSE(fs::exists(dir / "zero.brr"));
    }
}

TEST(BlockpressRate, TooFewSamplesAfterResampling) {
    support::TempDir dir;
    // 10 samples at 384 kHz are 0 at 8 kHz, 47 are 1: each once made a file without an end
    // block; 400 are 8, the fewest the quality encoder takes (it pads them to a block), but
    // less than the block the default encoder needs; 1,000 are a block and more.
    const std::string too_short = "\nInput file is too short!\n";
    struct Case {
        std::size_t count;
        std::string plain_out, quality_out;
    };
    // By the ratio of 1 to 48, 400 samples are 8.33 and become 8, and 1,000 are 20.83 and become
    // 21: one whole block for the default encoder. An empty text stands for success.
    const Case cases[] = {{10, too_short, too_short},
                          {47, too_short, too_short},
                          {400, too_short, ""},
                          {1000, "", ""}};
    for (const auto& [count, plain_out, quality_out] : cases) {
        support::write_bytes(dir / "in.wav", wav_at(sine(count, 0.01, 8000), 384000));
        // --report leaves the default encoder in use, so this pair runs both minimum lengths on
        // the same input.
        for (const char* mode : {"--report", "--quality"}) {
            const std::string& out =
                mode == std::string_view("--quality") ? quality_out : plain_out;
            // The file of an earlier successful run would otherwise make the checks for its
            // existence meaningless.
            fs::remove(dir / "out.brr");
            auto result = press(dir, {mode, "--rate", "8000", "in.wav", "out.brr"});
            // The output text is not compared on success, because --report prints its figures
            // there.
            if (out.empty()) {
                EXPECT_EQ(result.status, 0) << count << mode;
                EXPECT_TRUE(fs::exists(dir / "out.brr")) << count << mode;
            } else {
                EXPECT_EQ(result.out, out) << count << mode;
                EXPECT_EQ(result.status, 255) << count << mode;
                EXPECT_FALSE(fs::exists(dir / "out.brr")) << count << mode;
            }
        }
    }
}

TEST(BlockpressLoop, PadsTheFrontAndFlagsTheLastBlock) {
    // Values -8..7 survive filter 0 and range 0 exactly in the plain decoding.
    std::vector<std::int16_t> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::int16_t(int(i % 16) - 8);
    struct Case {
        std::vector<std::string> options;
        std::size_t blocks;
        std::string out;
    };
    // Loops of whole blocks (80, 96, 16 and 32 samples), so that none is resampled. -q
    // writes the loop's first block again after its last and loops from the block after it.
    const Case cases[] = {
        // 12 samples of silence put sample 20 at 32: block 2. 112 samples, 7 blocks.
        {{"--loop", "20"}, 7, "\nLoop point: byte 18 from the first block (block 2)\n"},
        {{"-q", "--loop", "20"}, 8, "\nLoop point: byte 27 from the first block (block 3)\n"},
        {{"--loop", "4"}, 7, "\nLoop point: byte 9 from the first block (block 1)\n"},
        {{"--loop", "84"}, 7, "\nLoop point: byte 54 from the first block (block 6)\n"},
        {{"-q", "--loop", "68"}, 8, "\nLoop point: byte 54 from the first block (block 6)\n"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        support::write_bytes(dir / "in.wav", plain_wav(samples));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.wav", "out.brr"});
        auto result = press(dir, args);
        EXPECT_EQ(result.out, c.out) << c.out;
        EXPECT_EQ(result.status, 0);
        Bytes brr = support::read_bytes(dir / "out.brr");
        ASSERT_EQ(brr.size(), 2 + c.blocks * 9) << c.out;
        EXPECT_EQ(formats::load_u16le(brr.data()), c.blocks * 9);
        auto flags = headers(brr);
        for (std::size_t b = 0; b + 1 < flags.size(); ++b) EXPECT_EQ(flags[b] & 0x03, 0) << b;
        EXPECT_EQ(flags.back() & 0x03, 0x03) << c.out;
        // The loop word beside the output, as samplewright reads it: the printed byte offset.
        unsigned loop_byte = 0;
        ASSERT_EQ(std::sscanf(c.out.c_str(), "\nLoop point: byte %u", &loop_byte), 1);
        EXPECT_EQ(support::read_bytes(dir / "out.brr.loop"),
                  (Bytes{std::uint8_t(loop_byte), std::uint8_t(loop_byte >> 8)}))
            << c.out;
        if (c.options[0] == "-q") continue;
        // The default encoder's blocks are filter 0, so the loop block is the input itself.
        auto decoded = formats::decode_brr(std::span(brr).subspan(2));
        std::size_t loop = std::stoul(c.options[1]);
        std::size_t padding = (16 - loop % 16) % 16;
        for (std::size_t i = 0; i < padding; ++i) EXPECT_EQ(decoded[i], 0);
        for (std::size_t i = 0; i + padding < decoded.size(); ++i) {
            EXPECT_EQ(decoded[i + padding], samples[i]) << i;
        }
    }
}

// --quiet keeps the terminal quiet, not the loop word from its file; without --loop there is
// no loop word to write.
TEST(BlockpressLoop, TheLoopWordIsWrittenQuietlyAndOnlyWithALoop) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", plain_wav(std::vector<std::int16_t>(100, 3)));
    auto quiet = press(dir, {"--quiet", "--loop", "36", "in.wav", "out.brr"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(support::read_bytes(dir / "out.brr.loop"), (Bytes{27, 0}));
    ASSERT_EQ(press(dir, {"in.wav", "plain.brr"}).status, 0);
    EXPECT_FALSE(fs::exists(dir / "plain.brr.loop"));
}

// The loop-header form carries the loop point where the length word goes: the same blocks,
// no .loop file beside them, and blockthaw --loop-header plays that loop.
TEST(BlockpressLoop, TheLoopHeaderFormRoundTripsThroughBlockthaw) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(sine(100, 0.05, 9000), 32000));
    ASSERT_EQ(press(dir, {"--loop", "20", "in.wav", "length.brr"}).status, 0);
    auto headered = press(dir, {"--loop-header", "--loop", "20", "in.wav", "header.brr"});
    ASSERT_EQ(headered.status, 0) << headered.err;
    EXPECT_EQ(headered.out, "\nLoop point: byte 18 from the first block (block 2)\n");
    Bytes length = support::read_bytes(dir / "length.brr"),
          header = support::read_bytes(dir / "header.brr");
    // The loop word replaces the length word instead of being added to it, so the sizes agree and
    // the files differ in the first two bytes alone.
    ASSERT_EQ(header.size(), length.size());
    EXPECT_EQ(formats::load_u16le(header.data()), 18);
    EXPECT_TRUE(std::equal(header.begin() + 2, header.end(), length.begin() + 2));
    EXPECT_FALSE(fs::exists(dir / "header.brr.loop"));
    // With no loop given, the header form still has its word, and it is 0.
    ASSERT_EQ(press(dir, {"--loop-header", "in.wav", "once.brr"}).status, 0);
    EXPECT_EQ(formats::load_u16le(support::read_bytes(dir / "once.brr").data()), 0);

    // Played long enough to loop: length.brr takes its loop from length.brr.loop.
    const std::vector<std::vector<std::string>> same = {
        {"length.brr", "plain.wav"},
        {"--loop-header", "header.brr", "plain-header.wav"},
        {"--interpolate", "--seconds", "0.05", "length.brr", "heard.wav"},
        {"--interpolate", "--seconds", "0.05", "--loop-header", "header.brr", "heard-header.wav"},
        {"--interpolate", "--seconds", "0.05", "header.brr", "heard-no-loop.wav"},
    };
    // All five files have to be written before the comparisons below; the names pair each header
    // form with its length form.
    for (const auto& args : same) {
        auto thawed = thaw(dir, args);
        ASSERT_EQ(thawed.status, 0) << thawed.err;
    }
    EXPECT_EQ(support::read_bytes(dir / "plain-header.wav"),
              support::read_bytes(dir / "plain.wav"));
    // 0.05 seconds at 32000 Hz are 1,600 samples against the 112 encoded, so the two files agree
    // only if both loops return to the same block.
    EXPECT_EQ(support::read_bytes(dir / "heard-header.wav"),
              support::read_bytes(dir / "heard.wav"));
    // Read as the length form, the header is no loop point: the sample loops from its start.
    EXPECT_NE(support::read_bytes(dir / "heard-no-loop.wav"),
              support::read_bytes(dir / "heard.wav"));

    // Giving --loop 0 counts as giving a loop, even though 0 is also the default start. The
    // conflict is an error and neither option wins silently.
    auto both = thaw(dir, {"--loop", "0", "--loop-header", "header.brr", "x.wav"});
    EXPECT_EQ(both.status, 255);
    EXPECT_EQ(both.err, "blockthaw: --loop and --loop-header both give the loop point; give one "
                        "of them\n");
}

TEST(BlockpressLoop, LoopOutsideTheEncodedSampleIsRefused) {
    std::vector<std::int16_t> samples(100, 1);
    struct Case {
        std::vector<std::string> args;
        const char* err; // the length as the user counts it, without the padding
    };
    const Case cases[] = {
        {{"--loop", "100", "in.wav", "out.brr"},
         "blockpress: --loop 100 is past the end: the sample has 100 samples, 7 blocks encoded "
         "(samples 0 to 99)\n"},
        {{"-q", "--loop", "100", "in.wav", "out.brr"},
         "blockpress: --loop 100 is past the end: the sample has 100 samples, 7 blocks encoded "
         "(samples 0 to 99)\n"},
        // Padded by 15 to 115 samples: the default encoder keeps 7 blocks, the loop is in the 8th.
        {{"--loop", "97", "in.wav", "out.brr"},
         "blockpress: --loop 97 is past the end: the sample has 100 samples, 7 blocks encoded "
         "(samples 0 to 96)\n"},
        {{"--loop", "60000", "big.wav", "out.brr"},
         "blockpress: kept the first 58240 samples (3640 blocks, the most the game's sample "
         "space takes); the rest is dropped\n"
         "blockpress: --loop 60000 is past the end: the sample has 58240 samples, 3640 blocks "
         "encoded (samples 0 to 58239)\n"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        support::write_bytes(dir / "in.wav", plain_wav(samples));
        support::write_bytes(dir / "big.wav", plain_wav(std::vector<std::int16_t>(60001, 1)));
        auto result = press(dir, c.args);
        std::string expected = "\nLoop start is past the end of the sample!\n";
        if (c.args[2] == "big.wav") {
            expected =
                "\nWarning: Input file is too long, extra data will be truncated!\n" + expected;
        }
        EXPECT_EQ(result.out, expected) << c.args[1];
        // After the warning that the input is not sampled at 32000 Hz.
        EXPECT_TRUE(result.err.ends_with(c.err)) << result.err;
        EXPECT_EQ(result.status, 255);
        EXPECT_FALSE(fs::exists(dir / "out.brr"));
        EXPECT_FALSE(fs::exists(dir / "out.brr.loop"));
    }
}

TEST(BlockpressLoop, ResampledLoopAndFullOptionSet) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(sine(2004, 0.01, 8000), 16000));
    // 4,008 samples at 32 kHz; the loop at 1,000 (3,008 samples, 188 blocks) is padded by 8 to
    // block 63, which comes again after the last; the loop point is the block after it.
    auto result = press(dir, {"-q", "--rate", "32000", "--loop", "1000", "--report", "in.wav"});
    EXPECT_EQ(result.status, 0);
    const std::string loop_line = "\nLoop point: byte 576 from the first block (block 64)\n";
    EXPECT_EQ(result.out.substr(0, loop_line.size()), loop_line);
    EXPECT_NE(result.out.find("\nSamples: 4032, blocks: 252\n"), std::string::npos) << result.out;
    Bytes brr = support::read_bytes(dir / "in.wav.brr");
    EXPECT_EQ(brr.size(), 2u + 252 * 9);
    EXPECT_EQ(headers(brr).back() & 0x03, 0x03);
}

TEST(BlockpressAsHeard, EncodesReportsAndLoops) {
    support::TempDir dir;
    Samples bright = mix(4008, {{6000, 0.02}, {5000, 0.17}, {4000, 0.29}});
    support::write_bytes(dir / "in.wav", plain_wav(bright));
    auto result = support::run_program(
        BLOCKPRESS_BIN, {"--as-heard", "--loop", "1000", "--report", "in.wav", "out.brr"},
        dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\nLoop point: byte 576 from the first block (block 64)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("As the console plays it at pitch 0x1000: SNR "), std::string::npos);
    EXPECT_NE(result.out.find(", interpolation wraps 0\n"), std::string::npos);
    // The samples after the padding of 8 in front, as the library encodes them.
    Samples padded(8, 0);
    padded.insert(padded.end(), bright.begin(), bright.end());
    auto blocks = formats::encode_brr_as_heard(padded, {1008}).blocks;
    Bytes brr = support::read_bytes(dir / "out.brr");
    ASSERT_EQ(brr.size(), formats::kBrrPrefixSize + blocks.size());
    EXPECT_EQ(formats::load_u16le(brr.data()), blocks.size());
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), brr.begin() + 2));
}

} // namespace

// A run that neither reads other formats nor resamples loads neither libsndfile nor libsoxr:
// they are not among what the loader maps for either program.
TEST(BlockpressStartUp, AudioLibrariesAreLoadedOnlyWhenARunNeedsThem) {
    for (const char* program : {BLOCKPRESS_BIN, BLOCKTHAW_BIN}) {
        std::string command = std::string("LD_TRACE_LOADED_OBJECTS=1 '") + program + "'";
        std::FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string mapped;
        std::array<char, 4096> chunk{};
        for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
            mapped.append(chunk.data(), got);
        ASSERT_EQ(pclose(pipe), 0) << program;
        EXPECT_NE(mapped.find("libc.so"), std::string::npos) << mapped;
        EXPECT_EQ(mapped.find("libsndfile"), std::string::npos) << program << ":\n" << mapped;
        EXPECT_EQ(mapped.find("libsoxr"), std::string::npos) << program << ":\n" << mapped;
    }
    encoder::SharedLibrary missing("libno-such-library.so.0");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("libno-such-library.so.0"), std::string::npos);
    encoder::SharedLibrary soxr(encoder::kSoxrSoname);
    int (*absent)() = nullptr;
    soxr.bind(absent, "soxr_no_such_function");
    EXPECT_FALSE(soxr);
    EXPECT_EQ(encoder::resampler_missing(), std::nullopt);
}

// A file of more channels than are mixed down is refused before its samples are read.
TEST(BlockpressInput, RefusesMoreChannelsThanItMixesDown) {
    support::TempDir dir;
    // 64 x 65 values are 64 frames of 65 channels. The second file takes the first 64 x 64 of
    // them, two bytes each, for 64 frames of 64 channels.
    Bytes samples = pcm_data(Samples(64 * 65, 100));
    support::write_bytes(dir / "wide.wav", riff_wave({chunk("fmt ", fmt_fields(1, 65, 16, 32000)),
                                                      chunk("data", samples)}));
    support::write_bytes(
        dir / "most.wav",
        riff_wave({chunk("fmt ", fmt_fields(1, 64, 16, 32000)),
                   chunk("data", Bytes(samples.begin(), samples.begin() + 64 * 64 * 2))}));
    // Runs before the accepted file, because both write to out.brr and its absence has to be
    // checked first.
    auto wide = press(dir, {"-q", "wide.wav", "out.brr"});
    EXPECT_EQ(wide.status, 255);
    EXPECT_NE(wide.err.find("blockpress: 'wide.wav' has 65 channels; at most 64 are mixed down "
                            "to mono\n"),
              std::string::npos)
        << wide.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.brr"));
    // 64 is still accepted, so the limit is inclusive.
    EXPECT_EQ(press(dir, {"-q", "most.wav", "out.brr"}).status, 0);
}

namespace {

// How far a played 320 Hz sine (100 samples a period) differs from itself a period later,
// where that span crosses the seam of its loop and elsewhere.
struct PeriodDifference {
    int at_seam = 0;
    int elsewhere = 0;
};

PeriodDifference period_difference(const Bytes& brr, std::size_t loop_block) {
    formats::VoiceSetting setting;
    setting.loop_block = loop_block;
    auto blocks = std::span(brr).subspan(formats::kBrrPrefixSize);
    formats::DspVoice voice(blocks, setting);
    std::vector<int> played;
    std::size_t loop_start = loop_block * 16, length = voice.sample_length() - loop_start;
    for (std::size_t i = 0; i < loop_start + 3 * length; ++i) played.push_back(*voice.next());
    PeriodDifference found;
    for (std::size_t i = loop_start; i + 100 < played.size(); ++i) {
        // Output i is centred on decoded sample i + 1; the seam follows the loop's last.
        bool seam = false;
        for (std::size_t end = loop_start + length - 1; end < played.size(); end += length)
            seam = seam || (i <= end && end < i + 100);
        int& worst = seam ? found.at_seam : found.elsewhere;
        worst = std::max(worst, std::abs(played[i + 100] - played[i]));
    }
    return found;
}

} // namespace

// A 320 Hz sine at 20,000 looped over 79 periods, 7,900 samples: no whole number of blocks.
// Resampled to 7,904 samples, the loop plays on at its seam as it does within itself; padded
// to whole blocks with silence, a period at the seam differed from the next by over 5,000.
TEST(BlockpressLoop, ALoopOfNoWholeBlocksIsResampledSoThatItsSeamIsNotHeard) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(sine(8000, 0.01, 20000), 32000));
    const std::string told =
        "blockpress: the loop, 7900 samples from sample 100, is no whole number of 16-sample "
        "blocks: the sound is resampled so that it is 7904 samples (494 blocks) and its end "
        "leads into its start; the sample is 8016 samples at 32016.2 Hz (1.000506 times as "
        "many), so play it at 0.999494 times the pitch to keep the note in tune (its pitch "
        "correction times 0.999494); --loop-exact refuses such a loop instead\n";
    for (const char* mode : {"--quiet", "-q", "--as-heard"}) {
        auto result = press(dir, {mode, "--loop", "100", "in.wav", "out.brr"});
        ASSERT_EQ(result.status, 0) << mode;
        EXPECT_EQ(result.err, told) << mode;
        Bytes brr = support::read_bytes(dir / "out.brr");
        if (std::string(mode) == "--quiet") { // the default mode's truncation is coarse
            ASSERT_EQ(brr.size(), 2 + 501 * 9);
            EXPECT_EQ(support::read_bytes(dir / "out.brr.loop"), (Bytes{63, 0}));
            continue;
        }
        // The search modes write the loop's first block again after its last and loop from
        // the block after the first.
        ASSERT_EQ(brr.size(), 2 + 502 * 9) << mode;
        EXPECT_EQ(support::read_bytes(dir / "out.brr.loop"), (Bytes{72, 0})) << mode;
        PeriodDifference found = period_difference(brr, 8);
        EXPECT_LE(found.at_seam, found.elsewhere * 11 / 10) << mode;
        EXPECT_LE(found.at_seam, 1000) << mode;
        EXPECT_LE(found.elsewhere, 1000) << mode;
    }
    auto exact = press(dir, {"-q", "--loop-exact", "--loop", "100", "in.wav", "exact.brr"});
    EXPECT_EQ(exact.status, 255);
    EXPECT_EQ(exact.out, "");
    EXPECT_EQ(exact.err, "blockpress: --loop-exact: the loop, 7900 samples from sample 100, is no "
                         "whole number of 16-sample blocks; give a loop of a multiple of 16 "
                         "samples, or leave out --loop-exact to have it resampled\n");
    EXPECT_FALSE(fs::exists(dir / "exact.brr"));
    // A loop of whole blocks is taken as it is, with --loop-exact too.
    auto whole = press(dir, {"-q", "--loop-exact", "--loop", "96", "in.wav", "whole.brr"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(support::read_bytes(dir / "whole.brr").size(), 2 + 501 * 9);
}

namespace {

// The SNR of each "As the console plays it at pitch P" line of a report, by pitch.
std::vector<std::pair<unsigned, double>> heard_lines(const std::string& report) {
    std::vector<std::pair<unsigned, double>> found;
    for (std::size_t at = report.find("As the console plays"); at != std::string::npos;
         at = report.find("As the console plays", at + 1)) {
        unsigned pitch = 0;
        double snr = 0;
        if (std::sscanf(report.c_str() + at, "As the console plays it at pitch 0x%x: SNR %lf",
                        &pitch, &snr) == 2)
            found.emplace_back(pitch, snr);
    }
    return found;
}

} // namespace

// --report plays the sample where it is aimed, at each pitch of a range, to the voice's end:
// a 440 Hz sine that ends loud loses its last samples in the default mode only.
TEST(BlockpressReport, ScoresAtThePitchesAimedAtWithTheTailCounted) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(sine(4000, 440.0 / 32000, 20000), 32000));
    auto plain = heard_lines(press(dir, {"--report", "in.wav", "a.brr"}).out);
    auto quality = heard_lines(press(dir, {"-q", "--report", "in.wav", "b.brr"}).out);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(quality.size(), 1u);
    EXPECT_EQ(plain[0].first, 0x1000u);
    EXPECT_LT(plain[0].second, 17);
    EXPECT_GT(quality[0].second, 45);
    auto aimed = heard_lines(press(dir, {"--pitch", "0x2000", "--report", "in.wav", "c.brr"}).out);
    ASSERT_EQ(aimed.size(), 1u);
    EXPECT_EQ(aimed[0].first, 0x2000u);
    EXPECT_GT(aimed[0].second, 40);
    auto range =
        heard_lines(press(dir, {"--pitch", "0x0800-0x2000", "--report", "in.wav", "d.brr"}).out);
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[0].first, 0x0800u);
    EXPECT_EQ(range[1].first, 0x1000u);
    EXPECT_EQ(range[2].first, 0x2000u);
    for (const auto& [pitch, snr] : range) EXPECT_GT(snr, 40) << pitch;
}

// The added modes put silence and an end block after the sound: a sample that fills the game's
// sample space keeps 26 samples fewer of sound, and the file stays within its 3,640 blocks.
TEST(BlockpressTruncation, TheEndAfterTheSoundFitsInTheSampleSpace) {
    support::TempDir dir;
    support::write_bytes(dir / "long.wav", wav_at(sine(60000, 0.01, 10000), 32000));
    auto result = press(dir, {"-q", "long.wav", "out.brr"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\nWarning: Input file is too long, extra data will be truncated!\n");
    EXPECT_EQ(result.err, "blockpress: kept the first 58214 samples (3639 blocks, then silence and "
                          "the end block: 3640 blocks, the most the game's sample space takes); "
                          "the rest is dropped\n");
    EXPECT_EQ(support::read_bytes(dir / "out.brr").size(), 2u + 3640 * 9);
}
