#include "formats/bytes.h"
#include "sample_codec/blockpress.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using namespace codec_fixtures;
namespace fs = std::filesystem;

support::ProcessResult press(const support::TempDir& dir, const std::vector<std::string>& args) {
    return support::run_program(BLOCKPRESS_BIN, args, dir.path());
}

// A WAV file with a 58-byte header, as some tools write it: an 18-byte format chunk and a
// "fact" chunk. Its data bytes need not be an even number.
Bytes wav58(std::size_t data_bytes) {
    Bytes data(data_bytes);
    for (std::size_t i = 0; i < data_bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    Bytes file = riff_wave({chunk("fmt ", cat({fmt_fields(1, 1, 16), u16(0)})),
                            chunk("fact", u32(static_cast<std::uint32_t>(data_bytes / 2))),
                            chunk("data", data)});
    if (data_bytes % 2 != 0) file.pop_back(); // no pad byte: the file is 58 + data_bytes long
    return file;
}

const char* const too_long = "\nWarning: Input file is too long, extra data will be truncated!\n";

TEST(Blockpress, UsageWithoutArguments) {
    support::TempDir dir;
    auto result = press(dir, {});
    EXPECT_EQ(result.out, "Usage: blockpress <input file> [output file]");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Blockpress, SizesAndLimits) {
    struct Case {
        const char* name;
        Bytes input;
        std::string out;
        int status;
        std::size_t output_size; // 0: no output file
    };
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
        auto result = press(dir, {"in.wav", "out.brr", "ignored"});
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_FALSE(fs::exists(dir / "ignored")) << c.name;
        if (c.output_size == 0) {
            EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.name;
            continue;
        }
        Bytes brr = support::read_bytes(dir / "out.brr");
        ASSERT_EQ(brr.size(), c.output_size) << c.name;
        EXPECT_EQ(formats::load_u16le(brr.data()), c.output_size - 2) << c.name;
        if (brr.size() > 2) {
            EXPECT_EQ(brr[brr.size() - 9] & 1, 1) << c.name;
        }
    }
}

TEST(Blockpress, EncodesEverySampleOfAStandardWav) {
    std::vector<std::int16_t> samples(32, 0);
    samples[0] = 1000; // first sample of the file: nothing may be skipped
    samples[1] = -1000;
    samples[16] = 7;
    samples[31] = -8;
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", plain_wav(samples));
    ASSERT_EQ(press(dir, {"in.wav", "out.brr"}).status, 0);
    const Bytes expected = {18, 0,    0x70, 0x78, 0, 0, 0, 0, 0, 0,
                            0,  0x01, 0x70, 0,    0, 0, 0, 0, 0, 0x08};
    EXPECT_EQ(support::read_bytes(dir / "out.brr"), expected);
}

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

TEST(Blockpress, InputAndOutputMayBeTheSameFile) {
    support::TempDir dir;
    support::write_bytes(dir / "x", wav58(64));
    auto result = press(dir, {"x", "x"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(support::read_bytes(dir / "x").size(), 2u + 18);
}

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
        if (c.args.back() == "/dev/full" && !fs::exists("/dev/full")) continue;
        support::TempDir dir;
        support::write_bytes(dir / "long.wav", wav58(2 * 60000));
        fs::create_directory(dir / "adir");
        auto result = press(dir, c.args);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.status, 255) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "missing.wav.brr")) << c.name;
    }
}

TEST(Blockpress, RunsInProcess) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", wav58(2 * 58241));
    std::ostringstream out;
    const std::string args[] = {(dir / "in.wav").string()};
    EXPECT_EQ(blockpress::run(args, out), 0);
    EXPECT_EQ(out.str(), too_long);
    EXPECT_EQ(support::read_bytes(dir / "in.wav.brr").size(), 32762u);

    std::ostringstream usage;
    EXPECT_EQ(blockpress::run({}, usage), 0);
    EXPECT_EQ(usage.str(), "Usage: blockpress <input file> [output file]");
}

// blockthaw -> blockpress -> blockthaw: the sample count survives, and filter-0 blocks of
// ranges up to 12 come back sample for sample.
TEST(CodecRoundTrip, KeepsEverySample) {
    std::mt19937 random(11);
    Bytes any_filter = u16(0), filter_zero = u16(0);
    for (int b = 0; b < 40; ++b) {
        Bytes block(9);
        for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
        block[0] &= 0xFE;
        if (b == 39) block[0] |= 1;
        any_filter = cat({any_filter, block});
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
        EXPECT_EQ(a.size(), 44u + 2 * 640);
        EXPECT_EQ(b.size(), a.size());
        EXPECT_EQ(support::read_bytes(dir / "b.brr").size(), brr->size());
        if (brr == &filter_zero) {
            EXPECT_EQ(a, b);
        }
    }
}

} // namespace
