// The opt-in command line of blockthaw and blockpress: --help/--version, option parsing and
// its errors, --dsp, --rate, --loop and --report.
#include "formats/brr.h"
#include "formats/bytes.h"
#include "io/cli.h"
#include "sample_codec/codec_options.h"
#include "sample_codec/resample.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

namespace {

using namespace codec_fixtures;
namespace fs = std::filesystem;

support::ProcessResult press(const support::TempDir& dir, const std::vector<std::string>& args) {
    return support::run_program(BLOCKPRESS_BIN, args, dir.path());
}

support::ProcessResult thaw(const support::TempDir& dir, const std::vector<std::string>& args) {
    return support::run_program(BLOCKTHAW_BIN, args, dir.path());
}

Bytes wav_at(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    return riff_wave({chunk("fmt ", fmt_fields(1, 1, 16, rate)), chunk("data", pcm_data(samples))});
}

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
    for (std::size_t at = formats::kBrrPrefixSize; at < brr.size(); at += formats::kBrrBlockSize)
        all.push_back(brr[at]);
    return all;
}

TEST(CodecHelp, HelpAndVersionAsTheOnlyArgument) {
    struct Case {
        const char* program;
        const char* name;
        const char* synopsis;
    };
    const Case cases[] = {
        {BLOCKTHAW_BIN, "blockthaw",
         "Usage: blockthaw [--dsp] [--interpolate] [--pitch P] [--report] INPUT.brr\n"
         "                 OUTPUT.wav\n"},
        {BLOCKPRESS_BIN, "blockpress",
         "Usage: blockpress [-q | --as-heard] [--rate HZ] [--loop SAMPLE] [--report]\n"
         "                  INPUT.wav [OUTPUT.brr]\n"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        auto help = support::run_program(c.program, {"--help"}, dir.path());
        EXPECT_EQ(help.status, 0) << c.name;
        EXPECT_EQ(help.out.substr(0, std::string(c.synopsis).size()), c.synopsis);
        EXPECT_NE(help.out.find("Example:\n"), std::string::npos) << c.name;
        EXPECT_NE(help.out.find("README.md"), std::string::npos) << c.name;
        // Every line fits a terminal of 80 columns.
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << c.name << ": " << line;
        auto version = support::run_program(c.program, {"--version"}, dir.path());
        EXPECT_EQ(version.status, 0) << c.name;
        EXPECT_EQ(version.out, io::version_text(c.name));
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
    }
}

// --help and -h anywhere; options after the paths; "--" before a path named like an option;
// a hyphen-leading word that is no option stays a path, with a warning that names the options.
TEST(CodecCommandLine, OptionsStandAnywhere) {
    support::TempDir dir;
    for (auto args : {std::vector<std::string>{"--help", "out.brr"}, {"in.wav", "-h"}}) {
        auto help = press(dir, args);
        EXPECT_EQ(help.out.rfind("Usage: blockpress", 0), 0u) << args[0];
        EXPECT_EQ(help.status, 0);
    }
    EXPECT_EQ(thaw(dir, {"in.brr", "out.wav", "--version"}).out, io::version_text("blockthaw"));
    support::write_bytes(dir / "-x.wav", wav_at(std::vector<std::int16_t>(16, 3), 32000));
    auto result = press(dir, {"-x.wav"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "blockpress: warning: '-x.wav' is no option; taken as a path (options: "
                          "--quality, --as-heard, --rate, --loop, --report, --quiet, --help, "
                          "--version; write -- before a path that begins with -)\n");
    EXPECT_EQ(support::read_bytes(dir / "-x.wav.brr").size(), 11u);
    // After the paths an option is an option; after "--" it is a path.
    support::write_bytes(dir / "in.wav", wav_at(std::vector<std::int16_t>(16, 3), 32000));
    result = press(dir, {"in.wav", "--report", "-q"});
    EXPECT_NE(result.out.find("SNR"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::exists(dir / "in.wav.brr"));
    result = press(dir, {"in.wav", "--", "--report", "extra"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "blockpress: warning: ignoring extra argument 'extra'\n");
    EXPECT_EQ(support::read_bytes(dir / "--report").size(), 11u);
}

TEST(CodecOptions, ParsingTakesOptionsAnywhereUpToTheDoubleDash) {
    const std::vector<std::string> args = {"in",     "-q", "--rate",   "0x7D00", "out",
                                           "--loop", "17", "--report", "--",     "--dsp"};
    auto parsed = sample_codec::parse_press_options(args);
    EXPECT_FALSE(parsed.line.fault);
    EXPECT_EQ(parsed.paths(), (std::vector<std::string>{"in", "out", "--dsp"}));
    EXPECT_TRUE(parsed.options.quality);
    EXPECT_EQ(parsed.options.rate, 32000u);
    EXPECT_EQ(parsed.options.loop, 17u);
    EXPECT_TRUE(parsed.options.report);

    const std::vector<std::string> thaw_args = {"--report", "x", "--dsp", "-q", "--quiet"};
    auto thaw_parsed = sample_codec::parse_thaw_options(thaw_args);
    EXPECT_EQ(thaw_parsed.paths(), (std::vector<std::string>{"x", "-q"}));
    EXPECT_EQ(thaw_parsed.line.hyphen_operands, std::vector<std::string>{"-q"});
    EXPECT_TRUE(thaw_parsed.options.dsp && thaw_parsed.options.report && thaw_parsed.quiet);
}

TEST(CodecOptions, BadValuesEndTheRunBeforeAnyFile) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string rate = "': a number from 1000 to 384000\n";
    const std::string loop = "': a number, 0 or more\n";
    const Case cases[] = {
        {{"--rate"}, "blockpress: missing value after '--rate" + rate},
        {{"-q", "--loop"}, "blockpress: missing value after '--loop" + loop},
        {{"--rate", "abc", "in.wav", "out.brr"},
         "blockpress: invalid value 'abc' after '--rate" + rate},
        {{"--rate", "999", "in.wav", "out.brr"},
         "blockpress: invalid value '999' after '--rate" + rate},
        {{"--rate", "384001", "in.wav", "out.brr"},
         "blockpress: invalid value '384001' after '--rate" + rate},
        {{"--rate", "in.wav", "out.brr"},
         "blockpress: invalid value 'in.wav' after '--rate" + rate},
        {{"--rate=", "in.wav", "out.brr"}, "blockpress: invalid value '' after '--rate" + rate},
        {{"--loop", "-1", "in.wav", "out.brr"},
         "blockpress: invalid value '-1' after '--loop" + loop},
        {{"--loop", "4294967296", "in.wav", "out.brr"},
         "blockpress: invalid value '4294967296' after '--loop" + loop},
        {{"--loop=12x", "in.wav", "out.brr"},
         "blockpress: invalid value '12x' after '--loop" + loop},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        support::write_bytes(dir / "in.wav", plain_wav(std::vector<std::int16_t>(64, 5)));
        auto result = press(dir, c.args);
        EXPECT_EQ(result.out, "") << c.args.size();
        EXPECT_EQ(result.err, c.err) << c.args.size();
        EXPECT_EQ(result.status, 255) << c.err;
        EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.err;
    }
}

TEST(CodecOptions, OptionsWithoutPathsPrintTheUsage) {
    support::TempDir dir;
    auto pressed = press(dir, {"--quality", "--rate", "32000"});
    EXPECT_EQ(pressed.out, "Usage: blockpress <input file> [output file]");
    EXPECT_EQ(pressed.status, 0);
    auto thawed = thaw(dir, {"--dsp", "in.brr"});
    EXPECT_EQ(thawed.out, "Usage: blockthaw input_file output_file \n");
    EXPECT_EQ(thawed.status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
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

TEST(BlockpressReport, CountsAndQualityAsTheConsoleDecodes) {
    std::vector<std::int16_t> samples(16, 0);
    samples[0] = 7;
    samples[1] = -8;
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", plain_wav(samples));
    auto result = press(dir, {"--report", "in.wav", "out.brr"});
    EXPECT_EQ(result.status, 0);
    // The console decodes 7 as 6: noise 1 against a signal of 49 + 64.
    EXPECT_EQ(result.out, "\nSamples: 16, blocks: 1\n"
                          "As the console decodes it: SNR 20.53 dB, largest error 1\n"
                          "Blocks per filter: 0: 1, 1: 0, 2: 0, 3: 0\n"
                          "As the console plays it at pitch 0x1000: SNR 2.97 dB, largest error "
                          "7, interpolation wraps 0\n");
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
        auto out = sample_codec::resample(std::vector<std::int16_t>(c.count, 1000), c.from, c.to);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->size(), c.expected) << c.count << " " << c.from << " " << c.to;
    }
}

TEST(BlockpressRate, KeepsTheToneAndItsLevel) {
    // 1 kHz at 48 kHz becomes 1 kHz at 32 kHz: 1/32 of a cycle per sample.
    auto out = sample_codec::resample(sine(4800, 1.0 / 48, 16000), 48000, 32000);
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
        std::size_t needed = sample_codec::resample_input_needed(wanted, from, to);
        auto input = sine(needed + 20000, 0.0123, 20000);
        auto whole = sample_codec::resample(input, from, to);
        auto cut = sample_codec::resample(std::span(input).first(needed), from, to);
        ASSERT_TRUE(whole && cut);
        ASSERT_GE(cut->size(), wanted);
        EXPECT_TRUE(std::equal(cut->begin(), cut->begin() + wanted, whole->begin())) << from;
    }
}

TEST(BlockpressRate, EncodesTheResampledInput) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(sine(1000, 0.01, 8000), 44100));
    // 726 samples: 45 whole blocks by default, 46 with --quality (the last one padded).
    auto result = press(dir, {"--rate", "32000", "in.wav", "a.brr"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(support::read_bytes(dir / "a.brr").size(), 2u + 45 * 9);
    ASSERT_EQ(press(dir, {"-q", "--rate", "32000", "in.wav", "b.brr"}).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "b.brr").size(), 2u + 46 * 9);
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
    EXPECT_EQ(support::read_bytes(dir / "out.brr").size(), 32762u);
    // 60,000 samples at 48 kHz give 40,000: no warning.
    support::write_bytes(dir / "fits.wav", wav_at(sine(60000, 0.01, 8000), 48000));
    EXPECT_EQ(press(dir, {"--rate", "32000", "fits.wav", "fits.brr"}).out, "");
    EXPECT_EQ(support::read_bytes(dir / "fits.brr").size(), 2u + 2500 * 9);

    support::write_bytes(dir / "zero.wav", wav_at(sine(100, 0.01, 8000), 0));
    result = press(dir, {"--rate", "32000", "zero.wav", "zero.brr"});
    EXPECT_EQ(result.out, "\nInput sample rate 0 cannot be resampled!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(fs::exists(dir / "zero.brr"));
    // Without --rate the rate is not looked at.
    EXPECT_EQ(press(dir, {"zero.wav", "zero.brr"}).status, 0);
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
    const Case cases[] = {{10, too_short, too_short},
                          {47, too_short, too_short},
                          {400, too_short, ""},
                          {1000, "", ""}};
    for (const auto& [count, plain_out, quality_out] : cases) {
        support::write_bytes(dir / "in.wav", wav_at(sine(count, 0.01, 8000), 384000));
        for (const char* mode : {"--report", "--quality"}) {
            const std::string& out =
                mode == std::string_view("--quality") ? quality_out : plain_out;
            fs::remove(dir / "out.brr");
            auto result = press(dir, {mode, "--rate", "8000", "in.wav", "out.brr"});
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
    const Case cases[] = {
        // 12 samples of silence put sample 20 at 32: block 2. 112 samples, 7 blocks.
        {{"--loop", "20"}, 7, "\nLoop point: byte 18 from the first block (block 2)\n"},
        {{"-q", "--loop", "20"}, 7, "\nLoop point: byte 18 from the first block (block 2)\n"},
        // No padding; 6 whole blocks, or 7 with the quality encoder's padded last block.
        {{"--loop", "0"}, 6, "\nLoop point: byte 0 from the first block (block 0)\n"},
        {{"--loop", "80"}, 6, "\nLoop point: byte 45 from the first block (block 5)\n"},
        // 13 samples of silence: 113 samples, the last block padded by the encoder.
        {{"-q", "--loop", "99"}, 8, "\nLoop point: byte 63 from the first block (block 7)\n"},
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

TEST(BlockpressLoop, LoopOutsideTheEncodedSampleIsRefused) {
    std::vector<std::int16_t> samples(100, 1);
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"--loop", "100", "in.wav", "out.brr"}},
        {{"-q", "--loop", "100", "in.wav", "out.brr"}},
        // Padded by 15 to 115 samples: the default encoder keeps 7 blocks, the loop is in the 8th.
        {{"--loop", "97", "in.wav", "out.brr"}},
        {{"--loop", "60000", "big.wav", "out.brr"}},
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
        EXPECT_EQ(result.status, 255);
        EXPECT_FALSE(fs::exists(dir / "out.brr"));
    }
}

TEST(BlockpressLoop, ResampledLoopAndFullOptionSet) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav_at(sine(2000, 0.01, 8000), 16000));
    // 4,000 samples at 32 kHz; the loop at 1,000 is padded by 8 to block 63.
    auto result = press(dir, {"-q", "--rate", "32000", "--loop", "1000", "--report", "in.wav"});
    EXPECT_EQ(result.status, 0);
    const std::string loop_line = "\nLoop point: byte 567 from the first block (block 63)\n";
    EXPECT_EQ(result.out.substr(0, loop_line.size()), loop_line);
    EXPECT_NE(result.out.find("\nSamples: 4016, blocks: 251\n"), std::string::npos) << result.out;
    Bytes brr = support::read_bytes(dir / "in.wav.brr");
    EXPECT_EQ(brr.size(), 2u + 251 * 9);
    EXPECT_EQ(headers(brr).back() & 0x03, 0x03);
}

} // namespace
