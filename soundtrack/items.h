// What a build writes: each song and sample of the manifest made into its bytes, the table
// entry that will point at it, and the records and words that go with it.
#pragma once

#include "soundtrack/manifest.h"

#include "formats/image_map.h"
#include "io/output_file.h"
#include "io/refusal.h"
#include "score/compiled_song.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace soundtrack {

struct Item {
    std::string name;                      // "song 00", "sample 01": as the map names them
    std::vector<std::uint8_t> bytes;       // the block, or the sample file
    std::optional<formats::ImageSpan> now; // where the image holds it now
    std::int64_t pointer_entry = 0;        // the table entry that leads to it
    std::vector<io::Patch> words;          // its records and words, at fixed places
    std::optional<std::int64_t> asked;     // the manifest's offset; none: the build's choice
    std::string report;                    // a song imported from a MIDI file: the import's
};

// A score compiled in memory; refused with its diagnostics as scorewright gives them.
io::Expected<score::Song> compile_score(const std::string& path);
// A song of the manifest compiled in memory: its score, or the MIDI file its source names
// imported first, the import's report put into `report`.
io::Expected<score::Song> compile_song_entry(const SongEntry& entry, std::string& report);

// The sample file as the image keeps it, in the form the manifest says, and its loop word;
// a sound file encoded as blockpress encodes it.
struct SampleBytes {
    std::vector<std::uint8_t> bytes;
    std::uint16_t loop = 0;
};
io::Expected<SampleBytes> sample_bytes(const SampleEntry& entry, std::ostream* remarks);

struct ItemOptions {
    std::ostream* remarks = nullptr; // what the encoder says of a sound file, when wanted
    bool progress = false;           // each encoding announced on `remarks` before it starts
    std::size_t threads = 1;         // how many threads may make items, the caller's included
};

// Compiles every song and reads every sample of the manifest, checked against the map; the
// first failure in manifest order refuses the build. The samples given as sound files are
// encoded here, on `threads` threads, each the same bytes as alone; the progress lines and
// the encoder's remarks (a truncated input, a conversion) go to `remarks` in manifest order,
// named for the sample.
io::Expected<std::vector<Item>> make_items(const Manifest& m, const formats::ImageMap& map,
                                           const ItemOptions& options = {});

} // namespace soundtrack
