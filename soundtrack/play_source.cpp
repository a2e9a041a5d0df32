/*
 * Gathers what one song needs to be played into a PlaySource: its block, its instrument record and
 * a set of samples. play_source picks one of three routes by the settings that are filled in: an
 * image, a score with samples from elsewhere, or a manifest. Each route finds or compiles the
 * song, copies its record, then adds samples through shared helpers. The first refusal ends the
 * route and is handed up in place of the source.
 */
#include "soundtrack/play_source.h"

#include "soundtrack/items.h"

#include "game_image/image_music.h"
#include "io/file_io.h"
#include "io/image_reader.h"
#include "io/text_format.h"

#include <charconv>

namespace soundtrack {

namespace {

constexpr int kLastSong = 255;

io::Refusal refuse(std::string text) {
    return io::refusal(io::Cause::bad_input, std::move(text), io::Stream::err);
}

// SONG: decimal, or hexadecimal after 0x, 0 to 255.
io::Expected<int> song_index(const std::string& text) {
    // std::from_chars knows no 0x prefix, so it is dropped here and the base set: 0x1F gives 31,
    // while 1F stops at the F and is refused, since the whole text must be used. A bare 0x leaves
    // no digits, and a number too large for an int comes back as an error.
    std::string_view digits = text;
    int base = 10, value = -1;
    if (digits.starts_with("0x")) digits.remove_prefix(2), base = 16;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < 0 || value > kLastSong)
        return io::refusal(io::Cause::command_line,
                           io::format("soundtrack: invalid song '%s': a number from 0 to 255 "
                                      "(0x00 to 0xFF)\n",
                                      text.c_str()),
                           io::Stream::err);
    return value;
}

// A score that does not compile ends the run as any refused input does (status 255).
io::Expected<score::Song> compiled(io::Expected<score::Song> song) {
    if (!song) {
        io::Refusal refusal = song.refusal();
        refusal.cause = io::Cause::bad_input;
        return refusal;
    }
    return song;
}

// A record longer than the player's is cut; after a shorter one the remaining bytes stay as they
// were in source.
void take_record(PlaySource& source, std::span<const std::uint8_t> record) {
    std::copy_n(record.begin(), std::min(record.size(), source.instruments.record.size()),
                source.instruments.record.begin());
}

io::Expected<game_image::ImageMusic> image_music(const std::string& path,
                                                 std::vector<int>& outside) {
    io::File rom = io::File::open(path, "rb");
    auto reader = rom ? io::ImageReader::of(rom) : std::nullopt;
    if (!reader)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot open the ROM image '%s'\n", path.c_str()),
                           path, rom.error(), io::Stream::err);
    auto map = game_image::game_map(*reader, path);
    if (!map) return map.refusal();
    // Sample regions reaching past the image's end are noted by number, and reading goes on. With
    // an image_size of 0x1000, a sample at 0xFF0 of 0x20 bytes ends at 0x1010 and is noted; one of
    // 0x10 bytes ends exactly at the limit and is not.
    for (const auto& region : map->regions)
        if (region.kind == formats::RegionKind::sample &&
            region.offset + region.size > map->image_size)
            outside.push_back(region.number);
    return game_image::read_music(*reader, *map, path);
}

void take_image_samples(const game_image::ImageMusic& music, PlaySource& source) {
    for (const auto& sample : music.samples)
        source.instruments.samples[sample.number] = {sample.bytes, sample.loop, sample.pitch,
                                                     sample.adsr};
}

// Bytes and loop come from sample_bytes, pitch and ADSR from the entry itself. A number listed
// twice keeps the later sample. A refusal leaves source partly filled, and the callers then drop
// it.
io::Expected<void> take_manifest_samples(const Manifest& m, PlaySource& source, std::ostream& err) {
    for (const SampleEntry& entry : m.samples) {
        auto bytes = sample_bytes(entry, &err);
        if (!bytes) return bytes.refusal();
        source.instruments.samples[entry.number] = {std::move(bytes->bytes), bytes->loop,
                                                    entry.pitch, entry.adsr};
    }
    return {};
}

io::Expected<PlaySource> from_image(const Settings& s) {
    // Checked before the image is opened, so a mistyped number costs no reading.
    auto index = song_index(s.song);
    if (!index) return index.refusal();
    PlaySource source;
    auto music = image_music(s.rom_file, source.samples_outside);
    if (!music) return music.refusal();
    for (const auto& song : music->songs) {
        if (song.index != *index) continue;
        source.block = song.block;
        take_record(source, song.instrument);
        take_image_samples(*music, source);
        return source;
    }
    return refuse(io::format("soundtrack: the image '%s' has no song %02X\n", s.rom_file.c_str(),
                             unsigned(*index)));
}

io::Expected<PlaySource> from_manifest(const Settings& s, std::ostream& err) {
    auto index = song_index(s.song);
    if (!index) return index.refusal();
    auto m = read_manifest(s.manifest);
    if (!m) return m.refusal();
    for (const SongEntry& entry : m->songs) {
        if (entry.index != *index) continue;
        // A song whose source is a MIDI file is imported as a build imports it; its report
        // is the import's to tell.
        std::string report;
        auto song = compiled(compile_song_entry(entry, report));
        if (!song) return song.refusal();
        // Filled by position, in PlaySource's field order: the empty braces are instruments,
        // filled just below, and samples_outside, which stays empty on this route.
        PlaySource source{std::move(song->block), {}, m->play, s.manifest, {}, entry.file};
        take_record(source, song->instrument_record);
        if (auto taken = take_manifest_samples(*m, source, err); !taken) return taken.refusal();
        return source;
    }
    return refuse(io::format("soundtrack: the manifest '%s' has no song %02X\n", s.manifest.c_str(),
                             unsigned(*index)));
}

// Judged by the ending alone, case and all: a name ending in .TOML is read as an image.
bool names_manifest(const std::string& path) {
    return path.ends_with(".toml");
}

io::Expected<PlaySource> from_score(const Settings& s, std::ostream& err) {
    auto song = compiled(compile_score(s.score));
    if (!song) return song.refusal();
    PlaySource source;
    source.block = std::move(song->block);
    source.score = s.score;
    take_record(source, song->instrument_record);
    // A manifest brings its [play] table and path along with the samples; an image leaves both
    // empty.
    if (names_manifest(*s.samples)) {
        auto m = read_manifest(*s.samples);
        if (!m) return m.refusal();
        source.play = m->play;
        source.manifest = *s.samples;
        if (auto taken = take_manifest_samples(*m, source, err); !taken) return taken.refusal();
        return source;
    }
    auto music = image_music(*s.samples, source.samples_outside);
    if (!music) return music.refusal();
    take_image_samples(*music, source);
    return source;
}

} // namespace

io::Expected<PlaySource> play_source(const Settings& s, std::ostream& err) {
    // An image wins when samples are set too. from_score dereferences s.samples, so it may be
    // called only behind the test below.
    if (!s.rom_file.empty()) return from_image(s);
    if (s.samples) return from_score(s, err);
    return from_manifest(s, err);
}

io::Expected<std::vector<PlaySetting>> manifest_play(const std::string& path) {
    auto m = read_manifest(path);
    if (!m) return m.refusal();
    return m->play;
}

} // namespace soundtrack
