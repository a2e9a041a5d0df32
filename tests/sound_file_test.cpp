#include "formats/sound_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct HeadCase {
    std::string_view head;
    const char* name;      // nullptr: no sound file
    const char* container; // as blockpress names what its WAV reader refused
};

// samplewright calls a RIFF file a WAV file, blockpress (whose WAV reader has refused it by
// then) a RIFF file; a BRR sample file may begin with anything the table does not hold.
TEST(SoundFileHead, FirstBytesNameTheFormat) {
    using namespace std::string_view_literals;
    const HeadCase cases[] = {
        {"RIFF\x24\0\0\0WAVEfmt "sv, "a WAV file", "a RIFF file"},
        {"RIFF"sv, "a WAV file", "a RIFF file"},
        {"RF64\xFF\xFF\xFF\xFFWAVE"sv, "a WAV file", "an RF64 file"},
        {"fLaC\0\0\0\x22"sv, "a FLAC file", "a FLAC file"},
        {"FORM\0\0\0\0AIFF"sv, "an AIFF file", "an AIFF file"},
        {"OggS\0\x02"sv, "an Ogg file", "an Ogg file"},
        {"ID3\x04"sv, "an MP3 file", "an MP3 file"},
        {"ID3"sv, "an MP3 file", "an MP3 file"},
        {"RIF"sv, nullptr, nullptr},
        {"riff"sv, nullptr, nullptr},
        {"ID"sv, nullptr, nullptr},
        {""sv, nullptr, nullptr},
        {"\x09\0\x03\0\0\0\0\0\0\0\0"sv, nullptr, nullptr}, // a one-block BRR sample file
        {"caff"sv, nullptr, nullptr},                       // told by its name alone
        {"\0RIFF"sv, nullptr, nullptr},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(std::string(c.head));
        std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(c.head.data()),
                                           c.head.size());
        const formats::SoundFormat* format = formats::sound_format_of(head);
        if (c.name == nullptr) {
            EXPECT_EQ(format, nullptr);
            continue;
        }
        ASSERT_NE(format, nullptr);
        EXPECT_STREQ(format->name, c.name);
        EXPECT_STREQ(format->container, c.container);
    }
}

TEST(SoundFileName, EndingsInAnyCase) {
    struct Case {
        std::string_view path;
        bool sound;
    };
    const Case cases[] = {
        {"voice.wav", true},       {"VOICE.WAV", true}, {"dir/a.Flac", true},
        {"a.wave", true},          {"a.rf64", true},    {"a.w64", true},
        {"a.aif", true},           {"a.aifc", true},    {"a.ogg", true},
        {"a.opus", true},          {"a.mp3", true},     {"a.snd", true},
        {"a.voc", true},           {"a.caf", true},     {"voice.wav.brr", false},
        {"samples/01.brr", false}, {"wav", false},      {"a.wav/01", false},
        {"a.wavx", false},         {"", false},         {"a.mp4", false},
    };
    for (const Case& c : cases) EXPECT_EQ(formats::names_sound_file(c.path), c.sound) << c.path;
}

} // namespace
