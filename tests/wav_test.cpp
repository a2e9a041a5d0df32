/*
 * Checks the WAV writer against bytes spelled out by hand, and the reader against files assembled
 * chunk by chunk. The reading tests are tables of named cases run through one loop: layouts that
 * must be accepted, data chunks whose size and contents disagree, and files that must be refused
 * with a particular status. Expectations do not stop a loop, so one run reports every failing case
 * by name.
 */
#include "formats/wav.h"
#include "tests/codec_fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace codec_fixtures;
using formats::WavStatus;

// Holds both extremes of the 16-bit range and values of either sign, so that a lost sign or
// swapped byte shows up.
const std::vector<std::int16_t> some_samples = {0, 1, -1, 32767, -32768, 1234, -4321};

TEST(WavHeader, FixedFieldsAndBothSizes) {
    // The argument counts samples, not bytes: 16 samples make 32 data bytes, and the RIFF size is
    // 36 + 32 = 68. The byte rate is 32000 * 2 = 64000.
    auto header = formats::make_wav_header(16);
    const support::Bytes expected =
        cat({text("RIFF"), u32(68), text("WAVE"), text("fmt "), u32(16), u16(1), u16(1), u32(32000),
             u32(64000), u16(2), u16(16), text("data"), u32(32)});
    EXPECT_EQ(support::Bytes(header.begin(), header.end()), expected);

    // Seven samples take 14 bytes, so the file has 58, the RIFF size is 50 and the data size 14.
    // Sample 4, the lowest value, starts at byte 52.
    auto file = formats::make_wav_file(some_samples);
    ASSERT_EQ(file.size(), 44 + 2 * some_samples.size());
    EXPECT_EQ(formats::load_u32le(&file[4]), 36 + 2 * some_samples.size());
    EXPECT_EQ(formats::load_u32le(&file[40]), 2 * some_samples.size());
    EXPECT_EQ(formats::load_s16le(&file[44 + 2 * 4]), -32768);
}

// The layouts that common tools write around 16-bit mono PCM.
TEST(WavRead, FilesAsToolsWriteThem) {
    // The sub-format GUID of PCM: 00000001-0000-0010-8000-00AA00389B71.
    const Bytes extensible_fmt =
        cat({fmt_fields(0xFFFE, 1, 16), u16(22), u16(16), u32(4), u32(1), u16(0), u16(0x10),
             Bytes{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}});
    // The 16 basic fields, a two-byte extension size and the 22 bytes it announces.
    ASSERT_EQ(extensible_fmt.size(), 40u);
    const Bytes data = pcm_data(some_samples);
    struct Case {
        const char* name;
        Bytes file;
        // Every byte of the file that is not sample data, wherever it stands, which confirms that
        // the fixture has the intended layout.
        std::size_t header_size;
        std::uint32_t sample_rate = 44100;
    };
    // Sizes build on the plain 44 bytes. The longer format chunk adds 2 and the fact chunk 12,
    // giving 58. LIST takes 8 + 8 = 16, and junk 8 + 3 plus a padding byte = 12; a reader that
    // forgot the padding would miss the data chunk. The extensible format adds 24, giving 68.
    const Case cases[] = {
        {"the decoder's own 44-byte header", formats::make_wav_file(some_samples), 44, 32000},
        {"18-byte format chunk and a fact chunk",
         riff_wave({chunk("fmt ", cat({fmt_fields(1, 1, 16), u16(0)})), chunk("fact", u32(7)),
                    chunk("data", data)}),
         58},
        {"odd-sized LIST chunk before the data",
         riff_wave({chunk("fmt ", fmt_fields(1, 1, 16)), chunk("LIST", text("INFOISFT")),
                    chunk("junk", text("abc")), chunk("data", data)}),
         44 + 16 + 12},
        {"extensible format", riff_wave({chunk("fmt ", extensible_fmt), chunk("data", data)}), 68},
        {"data before format",
         riff_wave({chunk("data", data), chunk("fmt ", fmt_fields(1, 1, 16, 8000))}), 44, 8000},
    };
    for (const auto& c : cases) {
        auto wav = formats::read_wav(c.file);
        EXPECT_EQ(wav.status, WavStatus::ok) << c.name;
        EXPECT_EQ(wav.samples, some_samples) << c.name;
        EXPECT_EQ(wav.sample_rate, c.sample_rate) << c.name;
        EXPECT_EQ(c.file.size(), c.header_size + data.size()) << c.name;
    }
}

TEST(WavRead, DataTakenAsFarAsTheFileAndTheChunkGo) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::int16_t> samples;
    };
    const Bytes fmt = chunk("fmt ", fmt_fields(1, 1, 16));
    // The third argument of chunk puts a false size in its header: 1000 is claimed where six bytes
    // follow, and three samples are expected. Five data bytes make two samples, the last byte
    // being half of one. An empty data chunk is a valid file without samples, not an error.
    const Case cases[] = {
        {"size field beyond the end of the file",
         riff_wave({fmt, chunk("data", pcm_data({5, 6, 7}), 1000)}),
         {5, 6, 7}},
        {"streamed size field",
         riff_wave({fmt, chunk("data", pcm_data({5, 6}), 0xFFFFFFFF)}),
         {5, 6}},
        {"odd last byte", riff_wave({fmt, chunk("data", {1, 0, 2, 0, 3})}), {1, 2}},
        {"trailing chunk after the data",
         riff_wave({fmt, chunk("data", pcm_data({9})), chunk("LIST", text("xx"))}),
         {9}},
        {"only the first data chunk",
         riff_wave({fmt, chunk("data", pcm_data({1})), chunk("data", pcm_data({2}))}),
         {1}},
        {"empty data", riff_wave({fmt, chunk("data", {})}), {}},
    };
    for (const auto& c : cases) {
        auto wav = formats::read_wav(c.file);
        EXPECT_EQ(wav.status, WavStatus::ok) << c.name;
        EXPECT_EQ(wav.samples, c.samples) << c.name;
    }
}

TEST(WavRead, EachRefusalNamesItsCause) {
    const Bytes data = chunk("data", pcm_data(some_samples));
    const Bytes good = plain_wav(some_samples);
    Bytes rifx = good;
    rifx[3] = 'X';
    const Bytes pcm_fields = fmt_fields(1, 1, 16);
    // Ends inside a chunk header: the name and two of the four size bytes.
    Bytes cut_before_data = riff_wave({chunk("fmt ", fmt_fields(1, 1, 16))});
    cut_before_data.insert(cut_before_data.end(), {'d', 'a', 't', 'a', 4, 0});
    struct Case {
        const char* name;
        Bytes file;
        WavStatus status;
        // Whether the status means a broken or incomplete container, as opposed to a sound one
        // holding a format the reader does not take.
        bool structural;
    };
    // Each format case departs from 16-bit mono PCM in one respect, so the status can have only
    // one cause. Eleven bytes is one short of the RIFF header. In the extensible float the
    // sub-format begins with 3 instead of 1, and a 14-byte format chunk ends just before the bits
    // per sample.
    const Case cases[] = {
        {"empty", {}, WavStatus::not_riff_wave, true},
        {"RIFF header cut short", Bytes(good.begin(), good.begin() + 11), WavStatus::not_riff_wave,
         true},
        {"big-endian RIFX", rifx, WavStatus::not_riff_wave, true},
        {"RIFF of another kind", cat({text("RIFF"), u32(4), text("AVI ")}),
         WavStatus::not_riff_wave, true},
        {"no format chunk", riff_wave({data}), WavStatus::no_fmt_chunk, true},
        {"no data chunk", riff_wave({chunk("fmt ", fmt_fields(1, 1, 16)), chunk("LIST", {})}),
         WavStatus::no_data_chunk, true},
        {"data chunk header cut short", cut_before_data, WavStatus::no_data_chunk, true},
        {"stereo", riff_wave({chunk("fmt ", fmt_fields(1, 2, 16)), data}), WavStatus::not_mono,
         false},
        {"8-bit", riff_wave({chunk("fmt ", fmt_fields(1, 1, 8)), data}), WavStatus::not_16_bit,
         false},
        {"24-bit", riff_wave({chunk("fmt ", fmt_fields(1, 1, 24)), data}), WavStatus::not_16_bit,
         false},
        {"float", riff_wave({chunk("fmt ", fmt_fields(3, 1, 16)), data}), WavStatus::not_pcm,
         false},
        {"extensible float",
         riff_wave({chunk("fmt ", cat({fmt_fields(0xFFFE, 1, 16), u16(22), u16(16), u32(4), u16(3),
                                       Bytes(14)})),
                    data}),
         WavStatus::not_pcm, false},
        {"extensible without its sub-format",
         riff_wave({chunk("fmt ", cat({fmt_fields(0xFFFE, 1, 16), u16(0)})), data}),
         WavStatus::fmt_too_short, false},
        {"format chunk of 14 bytes",
         riff_wave({chunk("fmt ", Bytes(pcm_fields.begin(), pcm_fields.begin() + 14)), data}),
         WavStatus::fmt_too_short, false},
    };
    for (const auto& c : cases) {
        auto wav = formats::read_wav(c.file);
        EXPECT_EQ(wav.status, c.status) << c.name;
        EXPECT_TRUE(wav.samples.empty()) << c.name;
        // Asks about the expected status, so the classification is checked even when the reader
        // returned another one.
        EXPECT_EQ(formats::is_structural_wav_error(c.status), c.structural) << c.name;
    }
}

} // namespace
