// The sound files the toolkit tells apart from its own files, by the bytes they begin with
// and by the endings of their names. blockpress names what it cannot read as WAV, samplewright
// what was given where a BRR sample belongs, and soundtrack's manifest which of its samples to
// encode: one table answers all three.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace formats {

struct SoundFormat {
    std::string_view magic; // the bytes a file of it begins with; empty: known by name alone
    const char* name;       // what it is to whoever made it: "a WAV file"
    // What it is to a reader that refused it as WAV: the container ("a RIFF file"), which
    // holds more than WAV; for the other formats their name again.
    const char* container;
    std::array<std::string_view, 3> endings; // of its file names, in lower case
};

// The format the first bytes of a file name; nothing when they name no sound file.
const SoundFormat* sound_format_of(std::span<const std::uint8_t> head);

// Whether a file name ends as a sound file's does (".wav", ".FLAC", ...; any case).
bool names_sound_file(std::string_view path);

} // namespace formats
