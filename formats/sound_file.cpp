#include "formats/sound_file.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace formats {

namespace {

// RIFF and RF64 hold other things than WAV; a WAV reader that refused one knows only its
// container. The formats without a magic have never been looked for by their first bytes:
// a BRR sample file may begin with any two bytes, and only these are told apart.
constexpr SoundFormat kSoundFormats[] = {
    {"RIFF", "a WAV file", "a RIFF file", {".wav", ".wave"}},
    {"RF64", "a WAV file", "an RF64 file", {".rf64"}},
    {"fLaC", "a FLAC file", "a FLAC file", {".flac"}},
    {"FORM", "an AIFF file", "an AIFF file", {".aif", ".aiff", ".aifc"}},
    {"OggS", "an Ogg file", "an Ogg file", {".ogg", ".oga", ".opus"}},
    {"ID3", "an MP3 file", "an MP3 file", {".mp3"}},
    {"", "a Wave64 file", "a Wave64 file", {".w64"}},
    {"", "a CAF file", "a CAF file", {".caf"}},
    {"", "an AU file", "an AU file", {".au", ".snd"}},
    {"", "a VOC file", "a VOC file", {".voc"}},
};

} // namespace

const SoundFormat* sound_format_of(std::span<const std::uint8_t> head) {
    std::string_view start(reinterpret_cast<const char*>(head.data()), head.size());
    for (const SoundFormat& format : kSoundFormats)
        if (!format.magic.empty() && start.starts_with(format.magic)) return &format;
    return nullptr;
}

bool names_sound_file(std::string_view path) {
    std::string name(path);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const SoundFormat& format : kSoundFormats)
        for (std::string_view ending : format.endings)
            if (!ending.empty() && name.ends_with(ending)) return true;
    return false;
}

} // namespace formats
