#include "soundtrack/items.h"

#include "soundtrack/import.h"

#include "encoder/press.h"

#include "formats/bytes.h"
#include "formats/game_layout.h"
#include "game_image/sample_parts.h"
#include "game_image/song_parts.h"
#include "io/file_io.h"
#include "io/side_thread.h"
#include "io/text_format.h"
#include "sample_rules/sample_file.h"
#include "score/compiler.h"
#include "score/diagnostics.h"
#include "soundtrack/ordered_work.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <numeric>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace soundtrack {

namespace {

using formats::GameTable;

constexpr std::int64_t kScoreLimit = 16 * 1024 * 1024;
// A thread costs about as much to start as a few compiles of a short score take; beyond
// eight, starting more costs more than they take over.
constexpr std::size_t kItemsPerThread = 4;
constexpr std::size_t kMostThreads = 8;

io::Patch word_patch(GameTable table, int entry, std::uint16_t word) {
    io::Patch patch{formats::game_entry_offset(table, entry),
                    std::vector<std::uint8_t>(formats::kGameWordSize)};
    formats::store_u16le(patch.bytes.data(), word);
    return patch;
}

io::Refusal refuse(io::Cause cause, std::string text) {
    return io::refusal(cause, std::move(text), io::Stream::err);
}

// A score's text compiled in memory; path names it in the diagnostics.
io::Expected<score::Song> compile_text(const std::string& path, std::string text) {
    std::ostringstream messages;
    score::Compiler c(messages, std::move(text));
    c.quiet = true;
    if (score::compile_song(c) != 0) {
        std::ostringstream told;
        score::write_diagnostics(told, path, c,
                                 {score::DiagnosticFormat::text, score::WarningMode::none});
        return refuse(io::Cause::syntax, told.str() + io::format("soundtrack: '%s' does not "
                                                                 "compile\n",
                                                                 path.c_str()));
    }
    return score::take_song(std::move(c));
}

} // namespace

io::Expected<score::Song> compile_score(const std::string& path) {
    io::WholeText read = io::read_whole_text(path, kScoreLimit, score::kLookahead);
    if (!read.text)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot read the score '%s'\n", path.c_str()),
                           path, read.failure.error, io::Stream::err);
    return compile_text(path, std::move(*read.text));
}

io::Expected<score::Song> compile_song_entry(const SongEntry& entry, std::string& report) {
    if (entry.source.empty()) return compile_score(entry.file);
    auto imported = import_file(entry.source, entry.import);
    if (!imported) return imported.refusal();
    report = midi_import::report_text(imported->report);
    return compile_text(entry.source, std::move(imported->score));
}

namespace {

// The place an item has in the image now, or none when the map has no region for it.
std::optional<formats::ImageSpan> span_of(const formats::MapRegion* region) {
    if (region == nullptr) return std::nullopt;
    return formats::ImageSpan{region->offset, region->size};
}

io::Expected<Item> song_item(const SongEntry& entry, const formats::ImageMap& map) {
    if (entry.index >= *map.song_count)
        return refuse(io::Cause::bad_input,
                      io::format("soundtrack: song %02X is not in the image: it has %d songs\n",
                                 unsigned(entry.index), *map.song_count));
    std::string report;
    auto song = compile_song_entry(entry, report);
    if (!song) return song.refusal();
    // Its length word and positions are 16 bits wide: a longer block would wrap them.
    if (!game_image::check_length(*song))
        return refuse(io::Cause::bad_input,
                      io::format("soundtrack: song %02X ('%s'): SPC data is %d bytes long; at "
                                 "most 65535 bytes fit\n",
                                 unsigned(entry.index),
                                 (entry.source.empty() ? entry.file : entry.source).c_str(),
                                 song->length()));
    // The compiler reserves room for the largest block; kept, 83 songs would hold 5 MiB.
    song->block.shrink_to_fit();
    Item item{io::format("song %02X", unsigned(entry.index)),
              std::move(song->block),
              span_of(map.song(entry.index)),
              formats::game_entry_offset(GameTable::spc_pointers, entry.index),
              {},
              entry.offset,
              {}};
    item.words.push_back({formats::game_entry_offset(GameTable::instruments, entry.index),
                          {song->instrument_record.begin(), song->instrument_record.end()}});
    item.words.push_back({formats::game_entry_offset(GameTable::drum_sets, entry.index),
                          {song->drum_record.begin(), song->drum_record.end()}});
    item.words.push_back(word_patch(GameTable::volumes, entry.index, entry.volume));
    item.report = std::move(report);
    return item;
}

io::Expected<SampleBytes> brr_sample(const SampleEntry& entry) {
    if (entry.form == formats::BrrForm::length) {
        auto sample = sample_rules::read_sample_file(entry.file);
        if (!sample) return sample.refusal();
        return SampleBytes{std::move(sample->bytes), entry.loop};
    }
    auto read = sample_rules::read_loop_header_file(entry.file);
    if (!read) return read.refusal();
    return SampleBytes{std::move(read->sample.bytes), read->loop};
}

encoder::PressOptions press_options(const SampleEntry& entry) {
    encoder::PressOptions o;
    o.quality = entry.mode == EncodeMode::quality;
    o.as_heard = entry.mode == EncodeMode::as_heard;
    o.rate = entry.rate;
    o.loop = entry.loop_sample;
    o.any_audio = true;
    o.play_every_sample = true;
    if (entry.aimed_pitches) {
        o.as_heard = true;
        o.pitch = entry.aimed_pitches->first;
        if (entry.aimed_pitches->second > o.pitch) o.top_pitch = entry.aimed_pitches->second;
    }
    return o;
}

// A message of the encoder's, its blank lines taken out, said of the sample it encoded.
std::string about_sample(const SampleEntry& entry, std::string_view message) {
    std::string text;
    // A line break is kept only after some other character. From a blank line, "one", two line
    // breaks and "two" this makes "one" and "two" on a line each, and the step after the loop ends
    // the last line.
    for (char c : message)
        if (c != '\n' || (!text.empty() && text.back() != '\n')) text += c;
    if (!text.empty() && text.back() != '\n') text += '\n';
    return io::format("soundtrack: sample %02X ('%s'): ", unsigned(entry.number),
                      entry.file.c_str()) +
           text;
}

// Encoded as blockpress encodes it; its remarks go with the refusal, or to `remarks` named
// for the sample, so that a truncated input is never kept quiet.
io::Expected<SampleBytes> sound_sample(const SampleEntry& entry, std::ostream* remarks_out) {
    std::ostringstream remarks;
    auto pressed = encoder::press(entry.file, press_options(entry), {remarks, remarks});
    if (!pressed) {
        io::Refusal refusal = pressed.refusal();
        refusal.message = remarks.str() + about_sample(entry, refusal.message);
        return refusal;
    }
    if (remarks_out != nullptr && !remarks.str().empty())
        *remarks_out << about_sample(entry, remarks.str());
    return SampleBytes{std::move(pressed->file), pressed->loop.value_or(0)};
}

std::string progress_line(const SampleEntry& entry) {
    return io::format("soundtrack: encoding sample %02X from '%s' (%s)\n", unsigned(entry.number),
                      entry.file.c_str(), std::string(mode_name(entry.mode)).c_str());
}

} // namespace

io::Expected<SampleBytes> sample_bytes(const SampleEntry& entry, std::ostream* remarks) {
    return entry.audio ? sound_sample(entry, remarks) : brr_sample(entry);
}

namespace {

// Where a word stands among those game_image::word_writes gives.
std::ptrdiff_t word_index(GameTable table) {
    const auto& tables = game_image::kSampleWordTables;
    return std::find(tables.begin(), tables.end(), table) - tables.begin();
}

io::Expected<Item> sample_item(const SampleEntry& entry, const formats::ImageMap& map,
                               std::ostream* remarks) {
    auto sample = sample_bytes(entry, remarks);
    if (!sample) {
        io::Refusal refusal = sample.refusal();
        refusal.stream = io::Stream::err;
        return refusal;
    }
    const game_image::SampleParts parts = game_image::sample_parts(entry.number);
    std::vector<io::Patch> words =
        game_image::word_writes(parts, {sample->loop, entry.pitch, entry.adsr});
    // A sound file aimed at the pitches it is played at leaves its pitch word as the image
    // holds it, and a sample that does not loop its loop word (the later one goes first).
    if (entry.aimed_pitches) words.erase(words.begin() + word_index(GameTable::sample_pitch));
    if (entry.one_shot) words.erase(words.begin() + word_index(GameTable::sample_loops));
    return Item{io::format("sample %02X", unsigned(entry.number)),
                std::move(sample->bytes),
                span_of(map.sample(entry.number)),
                parts.pointer_entry,
                std::move(words),
                entry.offset,
                {}};
}

// What one manifest entry gives, in manifest order (songs, then samples); a sound file is
// left for encode_sound_files, since its encoding talks to the terminal.
using Made = std::vector<std::optional<io::Expected<Item>>>;

// Songs and sample files are made independently of each other, so they are spread over the
// threads the caller allows. Each result keeps its place: the first refusal in manifest
// order is the one told, as when they were made one after another.
Made made_in_parallel(const Manifest& m, const formats::ImageMap& map, std::size_t threads) {
    Made made(m.songs.size() + m.samples.size());
    std::atomic<std::size_t> next{0};
    auto make_some = [&] {
        for (std::size_t i = next++; i < made.size(); i = next++) {
            if (i < m.songs.size())
                made[i].emplace(song_item(m.songs[i], map));
            else if (const SampleEntry& entry = m.samples[i - m.songs.size()]; !entry.audio)
                made[i].emplace(sample_item(entry, map, nullptr));
        }
    };
    threads = std::min({threads, kMostThreads, made.size() / kItemsPerThread});
    // Where fewer threads start than asked for, those there are and this one share the work.
    std::vector<std::unique_ptr<io::SideThread>> helpers;
    while (helpers.size() + 1 < threads)
        helpers.push_back(std::make_unique<io::SideThread>(make_some));
    make_some();
    helpers.clear(); // every thread done before `made` is handed on
    return made;
}

// The sound files by their size, the largest first: a long encoding started last would run
// alone at the end while the other cores wait.
std::vector<std::size_t> longest_first(const Manifest& m, const std::vector<std::size_t>& sounds) {
    std::vector<std::uintmax_t> sizes;
    for (std::size_t i : sounds) {
        std::error_code error;
        std::uintmax_t size = std::filesystem::file_size(m.samples[i - m.songs.size()].file, error);
        sizes.push_back(error ? 0 : size);
    }
    std::vector<std::size_t> order(sounds.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

// The sound files before the first item that failed, in manifest order, encoded on every
// thread allowed, the largest first. Each is announced once it and every sound file before it
// have started, and its remarks are told once it and every one before it are done: in
// manifest order, as if they were encoded one after another. None after a failure is told.
void encode_sound_files(const Manifest& m, const formats::ImageMap& map, const ItemOptions& o,
                        Made& made) {
    std::vector<std::size_t> sounds; // indices into made
    for (std::size_t i = 0; i < made.size() && (!made[i] || *made[i]); ++i)
        if (!made[i]) sounds.push_back(i);
    std::vector<std::ostringstream> remarks(sounds.size());
    bool failed = false;
    auto entry = [&](std::size_t k) -> const SampleEntry& {
        return m.samples[sounds[k] - m.songs.size()];
    };
    run_in_order(sounds.size(), o.threads,
                 {longest_first(m, sounds),
                  [&](std::size_t k) {
                      if (o.progress && o.remarks != nullptr) *o.remarks << progress_line(entry(k));
                  },
                  [&](std::size_t k) {
                      made[sounds[k]].emplace(sample_item(entry(k), map, &remarks[k]));
                      return bool(*made[sounds[k]]);
                  },
                  [&](std::size_t k) {
                      failed = failed || !*made[sounds[k]];
                      if (!failed && o.remarks != nullptr) *o.remarks << remarks[k].str();
                  }});
    // Those never taken, past a failure: refused like it, never reached.
    for (std::size_t i : sounds)
        if (!made[i]) made[i].emplace(io::refusal(io::Cause::bad_input, "", io::Stream::err));
}

// An item named twice would be written twice, the later over the earlier. The name told is
// that of the first item named again later.
io::Expected<void> check_unique(const std::vector<Item>& items) {
    std::unordered_map<std::string_view, std::size_t> first;
    std::size_t told = items.size();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (auto [at, fresh] = first.try_emplace(items[i].name, i); !fresh)
            told = std::min(told, at->second);
    if (told == items.size()) return {};
    return refuse(io::Cause::bad_input, io::format("soundtrack: the manifest names %s twice\n",
                                                   items[told].name.c_str()));
}

} // namespace

io::Expected<std::vector<Item>> make_items(const Manifest& m, const formats::ImageMap& map,
                                           const ItemOptions& o) {
    Made made = made_in_parallel(m, map, o.threads);
    encode_sound_files(m, map, o, made);
    std::vector<Item> items;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (!*made[i]) return made[i]->refusal();
        items.push_back(std::move(**made[i]));
    }
    if (auto unique = check_unique(items); !unique) return unique.refusal();
    return items;
}

} // namespace soundtrack
