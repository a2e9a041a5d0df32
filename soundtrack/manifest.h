// The manifest: the songs and samples a build writes, each with its file (relative to the
// manifest's folder), its place in the image and its words, and the ranges declared free.
// Written by export, read by build; nothing goes into the image that it does not name.
#pragma once

#include "formats/brr_form.h"
#include "io/refusal.h"
#include "midi_import/import_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace soundtrack {

struct FreeText {
    std::string text; // "0xE0000-0xEFFFF", both ends inclusive
    int line = 0, column = 0;
};

struct SongEntry {
    int index = 0;                      // the SPC index, 0 to 255
    std::string file;                   // the score, as the manifest names it; empty with a source
    std::optional<std::int64_t> offset; // where the block goes; none: "auto", the build's choice
    std::uint16_t volume = 0;
    std::string source;                // a MIDI file the build imports instead of a score
    midi_import::ImportOptions import; // how: its keys beside `source`, after [import]'s
};

// How a sample given as a sound file is encoded: as blockpress does by default, with -q,
// or with --as-heard.
enum class EncodeMode { plain, quality, as_heard };

// 'loop' counts samples as the sample is heard, 16 to a BRR block, whatever the file: the
// loop word of a BRR sample file is 9 bytes a block, and a sound file's loop start is what
// blockpress --loop takes. "none" says the sample does not loop; its loop word is left as
// the image holds it.
struct SampleEntry {
    int number = 0;                              // 1 to 62
    std::string file;                            // the BRR sample file, or a sound file to encode
    std::optional<std::int64_t> offset;          // where the sample goes; none: the build's choice
    std::uint16_t loop = 0, pitch = 0, adsr = 0; // loop: the loop word of a BRR sample file
    // 'loop_word' instead of 'loop': a word that is no block's start, kept as the image had it.
    bool raw_loop_word = false;
    bool one_shot = false;                            // loop = "none"
    formats::BrrForm form = formats::BrrForm::length; // of a BRR sample file
    // A sound file (named .wav, .flac, .ogg, .aiff, ...) is encoded as the build reads it.
    bool audio = false;
    EncodeMode mode = EncodeMode::plain;
    std::optional<std::uint32_t> rate;      // resampled to this rate first
    std::optional<std::size_t> loop_sample; // the loop start of a sound file
    // `pitch = "0x0800-0x2000"` for a sound file: the pitches the game plays it at, which
    // the as-heard encoder aims at (low = high for one); the pitch word is then the image's.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> aimed_pitches;
};

// A key of the [play] table: an assumption of the player, its value as text.
struct PlaySetting {
    std::string key, value;
    int line = 0, column = 0;
};

struct Manifest {
    std::vector<FreeText> free;
    std::vector<PlaySetting> play; // the player's assumptions; an import plays under them too
    // The [import] table: instruments for every song that has a source.
    std::vector<midi_import::InstrumentChoice> import_instruments;
    std::vector<SongEntry> songs;
    std::vector<SampleEntry> samples;
};

// The manifest in the form export writes and read_manifest takes back.
std::string manifest_text(const Manifest& manifest);

// The manifest at path, its files made relative to the working folder. A fault is refused
// as "PATH:LINE:COL: error: TEXT" on standard error.
io::Expected<Manifest> read_manifest(const std::string& path);
// The same over text already read; `path` names it and anchors its files.
io::Expected<Manifest> parse_manifest(std::string_view text, const std::string& path);

// The mode's name as the manifest writes it: "default", "quality" or "as-heard".
std::string_view mode_name(EncodeMode mode);

} // namespace soundtrack
