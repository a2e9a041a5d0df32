// The WAV reader that reads a file only as far as it needs agrees with the reader of a whole
// image, from a seekable file and from a pipe, and keeps no more samples than asked.
#include "formats/wav.h"
#include "io/file_io.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace codec_fixtures;
using formats::WavStatus;
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

formats::WavSamples read_file(const std::filesystem::path& path, std::size_t limit) {
    io::File file = io::File::open(path.string(), "rb");
    return formats::read_wav(file, limit);
}

TEST(WavStream, AgreesWithTheWholeImageReader) {
    const Bytes fmt = chunk("fmt ", fmt_fields(1, 1, 16));
    const Bytes data = chunk("data", pcm_data({1, -2, 3, -4}));
    const Bytes pcm_fields = fmt_fields(1, 1, 16);
    const Bytes short_file = plain_wav({1});
    const Bytes cases[] = {
        plain_wav({7, 8, 9}),
        riff_wave({data, chunk("LIST", Bytes(70001, 'x')), fmt}), // data first, odd chunk
        riff_wave({fmt, chunk("data", pcm_data({5, 6, 7}), 1000)}),
        riff_wave({fmt, chunk("data", {1, 0, 2, 0, 3})}),
        riff_wave({chunk("fmt ", cat({fmt_fields(1, 1, 16), Bytes(24, 9)})), data}), // long fmt
        riff_wave({chunk("fmt ", cat({fmt_fields(0xFFFE, 1, 16), u16(22), u16(16), u32(4), u16(1),
                                      Bytes(14)})),
                   data}),
        riff_wave({chunk("fmt ", Bytes(pcm_fields.begin(), pcm_fields.begin() + 14)), data}),
        riff_wave({chunk("fmt ", fmt_fields(1, 2, 16)), data}),
        riff_wave({fmt}),
        riff_wave({data}),
        Bytes(short_file.begin(), short_file.begin() + 11),
    };
    support::TempDir dir;
    int i = 0;
    for (const Bytes& file : cases) {
        SCOPED_TRACE(i++);
        support::write_bytes(dir / "in.wav", file);
        auto whole = formats::read_wav(file);
        auto streamed = read_file(dir / "in.wav", kNoLimit);
        EXPECT_EQ(streamed.status, whole.status);
        EXPECT_EQ(streamed.samples, whole.samples);
    }
}

TEST(WavStream, KeepsAtMostTheSamplesAskedFor) {
    support::TempDir dir;
    support::write_bytes(dir / "in.wav", plain_wav({1, 2, 3, 4}));
    auto wav = read_file(dir / "in.wav", 2 * formats::kWavBytesPerSample);
    EXPECT_EQ(wav.status, WavStatus::ok);
    EXPECT_EQ(wav.samples, (std::vector<std::int16_t>{1, 2}));
}

TEST(WavStream, ReadsFromAPipe) {
    support::TempDir dir;
    auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A chunk to pass over that no seek can skip, then the samples.
    const Bytes file =
        riff_wave({chunk("LIST", Bytes(200001, 'x')), chunk("fmt ", fmt_fields(1, 1, 16)),
                   chunk("data", pcm_data({4, 5, 6}))});
    std::thread writer([&] { support::write_bytes(fifo, file); });
    auto wav = read_file(fifo, kNoLimit);
    writer.join();
    EXPECT_EQ(wav.status, WavStatus::ok);
    EXPECT_EQ(wav.samples, (std::vector<std::int16_t>{4, 5, 6}));
}

} // namespace
