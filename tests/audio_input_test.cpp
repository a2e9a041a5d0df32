// Any audio in: with -q, --as-heard or --rate, blockpress reads whatever libsndfile reads,
// mixes the channels down by their mean and rounds to 16 bits, and says so on standard
// error; without them the input rules stay those of a 16-bit mono WAV file.
#include "encoder/audio_input.h"
#include "formats/brr.h"
#include "formats/brr_quality.h"
#include "formats/bytes.h"
#include "io/file_io.h"
#include "sample_codec/blockpress.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace {

using namespace codec_fixtures;
namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

Bytes s24(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    return {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16)};
}

Bytes f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u32(bits);
}

Bytes wav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, const Bytes& data) {
    return riff_wave({chunk("fmt ", fmt_fields(tag, channels, bits, 32000)), chunk("data", data)});
}

// A FLAC file of 16-bit mono samples, as libsndfile writes it.
Bytes flac(const Samples& samples) {
    support::TempDir dir;
    std::string path = (dir / "x.flac").string();
    SF_INFO info{};
    info.samplerate = 32000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    sf_write_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return support::read_bytes(path);
}

struct PressRun {
    int status;
    std::string out;
    std::string err;
};

PressRun press(const support::TempDir& dir, std::vector<std::string> options, const Bytes& input) {
    support::write_bytes(dir / "in", input);
    options.push_back((dir / "in").string());
    options.push_back((dir / "out.brr").string());
    std::ostringstream out;
    std::ostringstream err;
    int status = blockpress::run(options, out, err);
    return {status, out.str(), err.str()};
}

Bytes quality_file(const Samples& samples) {
    auto blocks = formats::encode_brr_quality(samples).blocks;
    return cat({u16(std::uint32_t(blocks.size())), Bytes(blocks.begin(), blocks.end())});
}

Samples ramp(std::size_t count) {
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::int16_t(std::lround(9000 * std::sin(double(i) / 7)));
    return samples;
}

TEST(BlockpressAudioInput, ConvertsChannelsAndSampleFormats) {
    struct Case {
        const char* name;
        Bytes input;
        Samples samples; // what the encoder gets
        const char* err;
    };
    Bytes stereo, deep, floats;
    Samples stereo_mix, deep_rounded;
    for (int i = 0; i < 32; ++i) {
        // Means of 499.5 and -499.5 round away from zero.
        std::int16_t left = std::int16_t(1000 * (i % 2 ? -1 : 1));
        stereo = cat({stereo, u16(std::uint16_t(left)), u16(std::uint16_t(-1 * (i % 2 ? -1 : 1)))});
        stereo_mix.push_back(std::int16_t(i % 2 ? -500 : 500));
        // 24 bits to 16: / 256, rounded (half away from zero)
        std::int32_t v = (i - 16) * 0x12345 + (i % 3 == 0 ? 128 : 0);
        deep = cat({deep, s24(v)});
        deep_rounded.push_back(std::int16_t(std::lround(v / 256.0)));
    }
    const float values[] = {0.5f, -1.0f, 1.5f, -2.0f, NAN, 0.25f, -0.125f, 0.0f};
    Samples float_samples = {16384, -32768, 32767, -32768, 0, 8192, -4096, 0};
    for (int i = 0; i < 4; ++i) {
        for (float v : values) floats = cat({floats, f32(v)});
    }
    Samples floats_expected;
    for (int i = 0; i < 4; ++i)
        floats_expected.insert(floats_expected.end(), float_samples.begin(), float_samples.end());
    Samples tone = ramp(500);
    const Case cases[] = {
        {"stereo", wav(1, 2, 16, stereo), stereo_mix,
         "Converted WAV (Microsoft), Signed 16 bit PCM, 2 channels at 32000 Hz: mixed down to "
         "mono, 16-bit samples as they are\n"},
        {"24-bit", wav(1, 1, 24, deep), deep_rounded,
         "Converted WAV (Microsoft), Signed 24 bit PCM, 1 channel at 32000 Hz: rounded to 16 "
         "bits\n"},
        {"float", wav(3, 1, 32, floats), floats_expected,
         "Converted WAV (Microsoft), 32 bit float, 1 channel at 32000 Hz: rounded to 16 bits\n"},
        {"FLAC", flac(tone), tone,
         "Converted FLAC (Free Lossless Audio Codec), Signed 16 bit PCM, 1 channel at 32000 Hz: "
         "16-bit samples as they are\n"},
    };
    // What standard error names when the plain encoder refuses the file (FLAC is no WAV).
    const std::pair<std::string, std::string> kFound[] = {
        {"stereo", "16-bit stereo PCM at 32000 Hz"},
        {"24-bit", "24-bit mono PCM at 32000 Hz"},
        {"float", "32-bit mono IEEE float at 32000 Hz"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        PressRun run = press(dir, {"-q"}, c.input);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(support::read_bytes(dir / "out.brr"), quality_file(c.samples)) << c.name;
        // --as-heard and --rate take the same path; without them the input is refused as
        // before, and nothing is written.
        EXPECT_EQ(press(dir, {"--as-heard"}, c.input).err, c.err) << c.name;
        // The default encoder then says that the console never plays the last samples.
        std::string resampled = press(dir, {"--rate", "32000"}, c.input).err;
        EXPECT_EQ(resampled.rfind(c.err, 0), 0u) << c.name;
        EXPECT_NE(resampled.find("warning: the console never plays the last"), std::string::npos)
            << c.name;
        fs::remove(dir / "out.brr");
        PressRun plain = press(dir, {"--loop", "0", "--report"}, c.input);
        EXPECT_EQ(plain.status, -1) << c.name;
        // A WAV file's format is named, and what else a file is, with the command that reads
        // it.
        std::string found = "is a FLAC file; -q, --as-heard and --rate read other formats";
        for (const auto& [name, format] : kFound)
            if (name == c.name) found = "holds " + format + "; blockpress --rate 32000 ";
        EXPECT_NE(plain.err.find(found), std::string::npos) << plain.err;
        EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.name;
    }
}

// A 16-bit mono WAV file goes the way it always went: without --rate only a rate other than
// the console's 32000 Hz is worth a word, and the default mode's bytes are those of the plain
// encoder.
TEST(BlockpressAudioInput, SixteenBitMonoWavAsBefore) {
    support::TempDir dir;
    Samples tone = ramp(1000);
    const std::string pitch_warning =
        "is sampled at 44100 Hz, not 32000 Hz: the sample will play at the wrong pitch. To "
        "resample it: blockpress --rate 32000 " +
        (dir / "in").string() + " " + (dir / "out.brr").string() + "\n";
    PressRun run = press(dir, {"-q"}, plain_wav(tone));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(pitch_warning), std::string::npos) << run.err;
    EXPECT_EQ(press(dir, {"-q"},
                    riff_wave({chunk("fmt ", fmt_fields(1, 1, 16, 32000)),
                               chunk("data", pcm_data(tone))}))
                  .err,
              "");
    EXPECT_EQ(support::read_bytes(dir / "out.brr"), quality_file(tone));
    PressRun plain = press(dir, {}, plain_wav(tone));
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");
    EXPECT_NE(plain.err.find(pitch_warning), std::string::npos) << plain.err;
    EXPECT_EQ(support::read_bytes(dir / "out.brr"), formats::encode_brr(tone));
}

TEST(BlockpressAudioInput, WhatNothingReadsIsRefused) {
    struct Case {
        const char* name;
        Bytes input;
        const char* out;
    };
    const Case cases[] = {
        {"junk", Bytes(300, 0x5A), "\nInput file is not a WAV file!\n"},
        {"short stereo", wav(1, 2, 16, Bytes(4 * 7, 1)), "\nInput file is too short!\n"},
        {"empty", Bytes{}, "\nInput file is not a WAV file!\n"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        PressRun run = press(dir, {"--as-heard"}, c.input);
        EXPECT_EQ(run.status, -1) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.name;
    }
    // The program says why on standard error, and its standard output is what it was.
    support::TempDir dir;
    support::write_bytes(dir / "junk.wav", Bytes(300, 0x5A));
    auto result = support::run_program(BLOCKPRESS_BIN, {"-q", "junk.wav"}, dir.path());
    EXPECT_EQ(result.out, "\nInput file is not a WAV file!\n");
    EXPECT_EQ(result.status, 255);
}

TEST(BlockpressAudioInput, ReadsNoMoreThanAsked) {
    Samples tone = ramp(5000);
    auto audio = encoder::read_audio(flac(tone), 1234);
    ASSERT_EQ(audio.status, encoder::AudioStatus::ok);
    EXPECT_EQ(audio.samples, Samples(tone.begin(), tone.begin() + 1234));
    EXPECT_EQ(audio.sample_rate, 32000u);
}

// Bytes in memory read as the same bytes in a file do, also where the header claims more than
// there is and the reader seeks past the end of a cut file: a 24-bit stereo file of the
// extensible format, cut short, that the fuzzer found read from the disk but not from memory
// (its seed corpus holds it, behind four option bytes).
TEST(BlockpressAudioInput, ACutFileReadsTheSameFromMemoryAsFromTheDisk) {
    Bytes seed =
        support::read_bytes(std::string(SOURCE_DIR) +
                            "/fuzz/corpus/blockpress_options/wavex_cut_short_as_heard_report");
    ASSERT_GT(seed.size(), 4u);
    Bytes cut(seed.begin() + 4, seed.end());
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", cut);
    io::File file = io::File::open((dir / "in.wav").string(), "rb");
    ASSERT_TRUE(file);
    auto from_disk = encoder::read_audio(file, 5000);
    auto from_memory = encoder::read_audio(cut, 5000);
    ASSERT_EQ(from_disk.status, encoder::AudioStatus::ok);
    EXPECT_EQ(from_memory.status, from_disk.status) << from_memory.reason;
    EXPECT_EQ(from_memory.samples, from_disk.samples);
    EXPECT_EQ(from_memory.sample_rate, 16000u);
}

} // namespace
