// The manifest is TOML: integers may be written in hexadecimal (0x7F10), and every key that
// is not one of the manifest's own is refused, so that a misspelt word is never ignored.
#include "soundtrack/manifest.h"

#include "soundtrack/toml_text.h"

#include "encoder/press.h"
#include "formats/brr.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/game_layout.h"
#include "formats/sound_file.h"
#include "formats/spc_layout.h"
#include "io/cli.h"
#include "io/file_io.h"
#include "io/text_format.h"
#include "player/assumptions.h"
#include "sample_rules/placement.h"

#include <algorithm>
#include <filesystem>
#include <toml++/toml.h>

namespace soundtrack {

namespace {

// Turns manifest text into songs, samples, free ranges and player settings, and writes such a
// manifest back as text. read_top hands each section to its reader, which takes keys through a
// TableReader and stops at the first fault; the fault carries its position up to parse_manifest,
// which makes the refusal. Only after the whole text has been read does parse_manifest resolve
// file names against the manifest's folder and merge the shared import settings into the songs.
// manifest_text relies on the same key names and on mode_name, so both directions must change
// together.
constexpr std::int64_t kManifestLimit = 16 * 1024 * 1024;
// A sound file's loop start: a sample index far beyond what the game's sample space holds.
constexpr std::int64_t kLastLoopSample = 0xFFFFFF;
// The last loop start in samples whose loop word still fits its 16 bits.
constexpr std::int64_t kLastBrrLoop = formats::kGameWordMax / std::int64_t(formats::kBrrBlockSize) *
                                      std::int64_t(formats::kBrrSamplesPerBlock);
// read_sound_keys finds a mode by searching this list, so a mode left out of it could not be named
// in a manifest even though mode_name can write it.
constexpr EncodeMode kModes[] = {EncodeMode::plain, EncodeMode::quality, EncodeMode::as_heard};

using Fault = TomlFault;

// Reads the table's keys into their fields; the first fault, if any.
class TableReader {
  public:
    // The table is held by reference and must outlive the reader. `what` names the table in
    // messages, as in "[[song]] has no 'index'".
    TableReader(const toml::table& table, std::string what)
        : table_(table), what_(std::move(what)) {}

    // Reports a key that is not in `known`, at the key rather than its value. The readers call it
    // before reading anything, so a misspelt key is named as unknown instead of the right one
    // being reported missing.
    std::optional<Fault> unknown_key(std::initializer_list<std::string_view> known) const {
        for (const auto& [key, node] : table_) {
            if (std::find(known.begin(), known.end(), key.str()) == known.end())
                return Fault{key.source().begin,
                             io::format("unknown key '%s' in %s", std::string(key.str()).c_str(),
                                        what_.c_str())};
        }
        return std::nullopt;
    }

    // Reads a required integer within first to last, both included. A missing key is reported at
    // the table, a wrong type or range at the value, and `value` changes only on success.
    // read_offset and read_loop compare the text of the wrong-type fault word for word, so a
    // change to that message must be made there too.
    std::optional<Fault> number(std::string_view key, std::int64_t first, std::int64_t last,
                                std::int64_t& value) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr)
            return Fault{table_.source().begin,
                         io::format("%s has no '%s'", what_.c_str(), std::string(key).c_str())};
        auto given = node->value<std::int64_t>();
        // The conversion alone would let a float such as 2.0 through, so the node's own type is
        // tested as well.
        if (!node->is_integer() || !given)
            return Fault{node->source().begin,
                         io::format("'%s' is a number", std::string(key).c_str())};
        if (*given < first || *given > last)
            return Fault{node->source().begin,
                         io::format("'%s' is %lld: it must be 0x%llX to 0x%llX",
                                    std::string(key).c_str(), static_cast<long long>(*given),
                                    static_cast<unsigned long long>(first),
                                    static_cast<unsigned long long>(last))};
        value = *given;
        return std::nullopt;
    }

    // Reads a required text; as with number(), `value` is left alone when there is a fault.
    std::optional<Fault> text(std::string_view key, std::string& value) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr)
            return Fault{table_.source().begin,
                         io::format("%s has no '%s'", what_.c_str(), std::string(key).c_str())};
        if (!node->is_string())
            return Fault{node->source().begin,
                         io::format("'%s' is a text in quotes", std::string(key).c_str())};
        value = *node->value<std::string>();
        return std::nullopt;
    }

    bool has(std::string_view key) const { return table_.get(key) != nullptr; }
    // False for a missing key and for a value of another type, so callers can test for a word such
    // as "auto" before they try the value as a number.
    bool has_text(std::string_view key, std::string_view text) const {
        const toml::node* node = table_.get(key);
        return node != nullptr && node->is_string() && *node->value<std::string>() == text;
    }
    const toml::node* node(std::string_view key) const { return table_.get(key); }

    // A fault at the key's value.
    Fault at(std::string_view key, std::string text) const {
        // The key must be present: its node is used without a null test, so callers check has() or
        // have already read the key.
        return Fault{table_.get(key)->source().begin, std::move(text)};
    }

  private:
    const toml::table& table_;
    std::string what_;
};

// offset := NUMBER | "auto" | nothing; all but a number leave the place to the build.
std::optional<Fault> read_offset(const TableReader& t, std::optional<std::int64_t>& offset) {
    // No offset and "auto" both leave `offset` empty, which offset_text writes back as "auto".
    if (!t.has("offset") || t.has_text("offset", "auto")) return std::nullopt;
    std::int64_t value = 0;
    if (auto f = t.number("offset", 0, formats::kHiRomMaxOffset, value)) {
        // Any other text fails in number() as no number; the message is widened here to mention
        // "auto". A number out of range keeps its own message.
        if (f->text == "'offset' is a number") f->text = "'offset' is a number or \"auto\"";
        return f;
    }
    offset = value;
    return std::nullopt;
}

// The shape shared by read_song and read_sample, which lets read_entries walk both kinds of list.
template <class Entry> using EntryReader = std::optional<Fault> (*)(const TableReader&, Entry&);

// instrument = ["PROGRAM=SLOT:SAMPLE", ...], as --instrument takes each
std::optional<Fault> read_instruments(const TableReader& t,
                                      std::vector<midi_import::InstrumentChoice>& out) {
    // The key is optional, and `out` is added to rather than replaced.
    if (!t.has("instrument")) return std::nullopt;
    const toml::array* list = t.node("instrument")->as_array();
    if (list == nullptr)
        return t.at("instrument", "'instrument' is a list of texts such as \"0=32:5\"");
    for (const toml::node& item : *list) {
        // An element that is no text and a text that cannot be read end in the same fault, placed
        // at that element rather than at the list.
        auto text = item.value<std::string>();
        auto choice = text ? midi_import::read_instrument(*text) : std::nullopt;
        if (!choice)
            return Fault{item.source().begin,
                         io::format("an instrument is %s",
                                    std::string(midi_import::kInstrumentForm).c_str())};
        out.push_back(*choice);
    }
    return std::nullopt;
}

// The import options beside a song's source: grid, map, drop and instrument, as the command
// line takes them.
std::optional<Fault> read_import(const TableReader& t, midi_import::ImportOptions& o) {
    // One string serves the keys in turn, each overwriting the last. An option that is absent
    // keeps the value `o` came with.
    std::string text;
    if (t.has("grid")) {
        if (auto f = t.text("grid", text)) return f;
        auto grid = midi_import::read_grid(text);
        if (!grid) return t.at("grid", "'grid' is \"64\", \"48\" or \"both\"");
        o.grid = *grid;
    }
    if (t.has("map")) {
        if (auto f = t.text("map", text)) return f;
        auto map = midi_import::read_map(text);
        if (!map) return t.at("map", "'map' is " + std::string(midi_import::kMapForm));
        o.map = *map;
    }
    if (t.has("drop")) {
        if (auto f = t.text("drop", text)) return f;
        auto drop = midi_import::read_sources(text);
        if (!drop) return t.at("drop", "'drop' is " + std::string(midi_import::kSourcesForm));
        o.drop = *drop;
    }
    return read_instruments(t, o.instruments);
}

std::optional<Fault> read_song(const TableReader& t, SongEntry& song) {
    std::int64_t index = 0, volume = 0;
    // Unknown keys are looked for before anything is read, and import options count as known here;
    // whether they fit this song is settled below.
    if (auto f = t.unknown_key(
            {"index", "file", "source", "grid", "map", "drop", "instrument", "offset", "volume"}))
        return f;
    if (auto f = t.number("index", 0, formats::kLastSpcIndex, index)) return f;
    if (t.has("source")) {
        if (t.has("file")) return t.at("file", "a song has a 'file' or a 'source', not both");
        if (auto f = t.text("source", song.source)) return f;
        if (auto f = read_import(t, song.import)) return f;
    } else {
        // Without a 'source' nothing would use these options, so each is refused at its own place
        // rather than silently dropped.
        for (std::string_view key : {"grid", "map", "drop", "instrument"})
            if (t.has(key))
                return t.at(key, io::format("'%s' is an import option: it goes with 'source'",
                                            std::string(key).c_str()));
        if (auto f = t.text("file", song.file)) return f;
    }
    if (auto f = read_offset(t, song.offset)) return f;
    if (auto f = t.number("volume", 0, formats::kGameWordMax, volume)) return f;
    // The numbers go through 64-bit locals and are narrowed only here, after number() has held
    // them to their ranges.
    song.index = int(index);
    song.volume = std::uint16_t(volume);
    return std::nullopt;
}

// A key that only some samples take, refused on the others.
std::optional<Fault> refuse_key(const TableReader& t, std::string_view key, const char* why) {
    if (!t.has(key)) return std::nullopt;
    return t.at(key, io::format("'%s' %s", std::string(key).c_str(), why));
}

std::optional<Fault> read_form(const TableReader& t, SampleEntry& sample) {
    // Without the key the entry keeps the form it was constructed with.
    if (!t.has("form")) return std::nullopt;
    std::string name;
    if (auto f = t.text("form", name)) return f;
    auto form = formats::brr_form_named(name);
    if (!form) return t.at("form", "'form' is \"length\" or \"loop-header\"");
    sample.form = *form;
    return std::nullopt;
}

// loop := SAMPLES | "none"; a number is refused as the manifest's other numbers are.
std::optional<Fault> read_loop(const TableReader& t, std::int64_t last, std::int64_t& loop,
                               bool& none) {
    // "none" sets the flag and leaves `loop` as it was, so callers must test the flag before they
    // use the number.
    if (t.has_text("loop", "none")) {
        none = true;
        return std::nullopt;
    }
    auto f = t.number("loop", 0, last, loop);
    // Reached with a text other than "none", among others; the range and missing-key messages pass
    // unchanged.
    if (f && f->text == "'loop' is a number") f->text = "'loop' is a number of samples or \"none\"";
    return f;
}

// A BRR sample loops from a block's start: 16 samples as heard, 9 bytes of its loop word.
std::optional<Fault> read_brr_loop(const TableReader& t, SampleEntry& sample) {
    std::int64_t loop = 0;
    // For "none" this returns an empty fault, which is success, and skips the block arithmetic. A
    // missing 'loop' is a fault here, so a BRR sample without a loop has to say so.
    if (auto f = read_loop(t, kLastBrrLoop, loop, sample.one_shot); f || sample.one_shot) return f;
    const auto block = std::int64_t(formats::kBrrSamplesPerBlock);
    if (loop % block != 0) {
        // A value that is a multiple of 9 but not of 16 was probably given in bytes, so the
        // message converts it: 27 is three blocks, and the hint offers loop = 48.
        std::string hint =
            loop % std::int64_t(formats::kBrrBlockSize) == 0
                ? io::format(" (a loop word of %lld bytes is loop = %lld)",
                             static_cast<long long>(loop),
                             static_cast<long long>(loop / formats::kBrrBlockSize * block))
                : std::string();
        return t.at("loop", io::format("'loop' is %lld: a BRR sample loops from a block's start, "
                                       "every 16 samples%s",
                                       static_cast<long long>(loop), hint.c_str()));
    }
    // Samples become bytes by way of whole blocks: loop = 32 is block 2, so the word is 18.
    // kLastBrrLoop has already kept the result within 16 bits.
    sample.loop = std::uint16_t(loop / block * std::int64_t(formats::kBrrBlockSize));
    return std::nullopt;
}

// The loop of a BRR sample file: 'loop', or 'loop_word' for a word that is no block's start;
// neither in the form "loop-header", whose header holds it.
std::optional<Fault> read_brr_keys(const TableReader& t, SampleEntry& sample) {
    const char* sound_only = "is for a sample given as a sound file (.wav, .flac, ...)";
    // Keys of the other kind of sample are refused first, so that a 'rate' on a BRR file is
    // reported rather than ignored.
    if (auto f = refuse_key(t, "mode", sound_only)) return f;
    if (auto f = refuse_key(t, "rate", sound_only)) return f;
    // The form has to be known before the loop keys, since it decides whether they are allowed at
    // all.
    if (auto f = read_form(t, sample)) return f;
    if (sample.form == formats::BrrForm::loop_header) {
        const char* in_header = "is the file's loop header in the form \"loop-header\"";
        if (auto f = refuse_key(t, "loop_word", in_header)) return f;
        return refuse_key(t, "loop", in_header);
    }
    if (!t.has("loop_word")) return read_brr_loop(t, sample);
    // 'loop' counts samples and 'loop_word' counts bytes; taking both could leave two different
    // answers, so the pair is refused even when they agree.
    if (auto f = refuse_key(t, "loop", "and 'loop_word' say the same: give one of them")) return f;
    std::int64_t word = 0;
    if (auto f = t.number("loop_word", 0, formats::kGameWordMax, word)) return f;
    sample.loop = std::uint16_t(word);
    // Remembers how the word was given, so that sample_source_text writes it as 'loop_word' again
    // even when it happens to be a block's start.
    sample.raw_loop_word = true;
    return std::nullopt;
}

std::optional<Fault> read_sound_keys(const TableReader& t, SampleEntry& sample) {
    // Set before anything else because read_pitch, which runs later in read_sample, allows a text
    // pitch only on a sound file.
    sample.audio = true;
    if (auto f = refuse_key(t, "form", "is for a BRR sample file, not a sound file")) return f;
    if (auto f = refuse_key(t, "loop_word", "is for a BRR sample file, not a sound file")) return f;
    if (t.has("mode")) {
        std::string name;
        if (auto f = t.text("mode", name)) return f;
        // Names are matched through mode_name, the function that also writes them, so reading and
        // writing cannot disagree on a spelling.
        auto mode = std::find_if(std::begin(kModes), std::end(kModes),
                                 [&](EncodeMode m) { return mode_name(m) == name; });
        if (mode == std::end(kModes))
            return t.at("mode", "'mode' is \"default\", \"quality\" or \"as-heard\"");
        sample.mode = *mode;
    }
    std::int64_t value = 0;
    if (t.has("rate")) {
        if (auto f = t.number("rate", encoder::kMinSampleRate, encoder::kMaxSampleRate, value))
            return f;
        sample.rate = std::uint32_t(value);
    }
    // Unlike a BRR sample, a sound file may leave its loop out. Then neither `one_shot` nor
    // `loop_sample` is set here, which keeps "not said" apart from "none".
    if (t.has("loop")) {
        if (auto f = read_loop(t, kLastLoopSample, value, sample.one_shot)) return f;
        if (!sample.one_shot) sample.loop_sample = std::size_t(value);
    }
    return std::nullopt;
}

// pitch = WORD | "P" | "LO-HI": the pitch word, or for a sound file the pitches the game plays
// it at (the DSP's pitch register, 1 to 0x3FFF), which the encoder aims at as blockpress
// --pitch does; the pitch word is then left as the image has it.
std::optional<Fault> read_pitch(const TableReader& t, SampleEntry& sample, std::int64_t& word) {
    const toml::node* node = t.node("pitch");
    // Everything but a text on a sound file is read as the plain word. A text pitch on a BRR
    // sample also goes this way and is refused as no number.
    if (node == nullptr || !node->is_string() || !sample.audio)
        return t.number("pitch", 0, formats::kGameWordMax, word);
    std::string text = *node->value<std::string>();
    auto range = io::option_number_range(text);
    // A single pitch is treated as a range with equal ends, so "0x1000" aims from 0x1000 to 0x1000
    // and passes through the same bounds test.
    if (auto one = io::option_number(text)) range = io::NumberRange{*one, *one};
    if (!range || range->low < std::int32_t(formats::kMinPitch) ||
        range->high > std::int32_t(formats::kMaxPitch))
        return t.at("pitch", "'pitch' of a sound file is its word, or the pitches it is played "
                             "at: \"0x0800-0x2000\" (each from 0x1 to 0x3FFF, the lower first)");
    // `word` is left at the caller's zero on this path; a filled `aimed_pitches` is what shows
    // that the zero was not given in the manifest.
    sample.aimed_pitches = std::make_pair(std::uint32_t(range->low), std::uint32_t(range->high));
    return std::nullopt;
}

std::optional<Fault> read_sample(const TableReader& t, SampleEntry& sample) {
    std::int64_t number = 0, pitch = 0, adsr = 0;
    if (auto f = t.unknown_key({"number", "file", "offset", "loop", "loop_word", "pitch", "adsr",
                                "form", "mode", "rate"}))
        return f;
    if (auto f = t.number("number", sample_rules::kFirstSample, sample_rules::kLastSample, number))
        return f;
    if (auto f = t.text("file", sample.file)) return f;
    if (auto f = read_offset(t, sample.offset)) return f;
    // The file name alone chooses the reader, so 'file' must be read first. Both readers take the
    // same arguments, which lets one call below serve either.
    auto keys = formats::names_sound_file(sample.file) ? read_sound_keys : read_brr_keys;
    if (auto f = keys(t, sample)) return f;
    // This must follow the reader chosen above, which sets `sample.audio` for a sound file.
    if (auto f = read_pitch(t, sample, pitch)) return f;
    if (auto f = t.number("adsr", 0, formats::kGameWordMax, adsr)) return f;
    sample.number = int(number);
    sample.pitch = std::uint16_t(pitch);
    sample.adsr = std::uint16_t(adsr);
    return std::nullopt;
}

template <class Entry>
std::optional<Fault> read_entries(const toml::node* node, const char* key, EntryReader<Entry> read,
                                  std::vector<Entry>& entries) {
    if (node == nullptr) return std::nullopt;
    const toml::array* array = node->as_array();
    // With this test passed, each element is known to be a table, so as_table() in the loop can be
    // used without a null test.
    if (array == nullptr || !array->is_array_of_tables())
        return Fault{node->source().begin,
                     io::format("'%s' is a list of tables: [[%s]]", key, key)};
    for (const toml::node& element : *array) {
        Entry entry;
        // The reader is a temporary that lives until the call returns, so an entry reader must not
        // keep a reference to it. `entry` is added only once it has been read without a fault.
        if (auto f = read(TableReader(*element.as_table(), io::format("[[%s]]", key)), entry))
            return f;
        entries.push_back(std::move(entry));
    }
    return std::nullopt;
}

std::optional<Fault> read_free(const toml::node* node, std::vector<FreeText>& free) {
    if (node == nullptr) return std::nullopt;
    const toml::array* array = node->as_array();
    if (array == nullptr)
        return Fault{node->source().begin, "'free' is a list of ranges: [\"0xE0000-0xEFFFF\"]"};
    for (const toml::node& element : *array) {
        if (!element.is_string())
            return Fault{element.source().begin, "a free range is a text: \"0xE0000-0xEFFFF\""};
        // The range is kept as written, with its line and column, and is not parsed here; a fault
        // found in it later can still point to its place.
        free.push_back({*element.value<std::string>(), int(element.source().begin.line),
                        int(element.source().begin.column)});
    }
    return std::nullopt;
}

// A file named relative to the manifest's folder, as the working folder reaches it.
std::string beside(const std::string& manifest, const std::string& file) {
    std::filesystem::path name(file);
    if (name.is_absolute()) return file;
    // Normalising works on the text alone and does not touch the disk: for
    // "music/soundtrack.toml", the file "../samples/a.brr" becomes "samples/a.brr".
    return (std::filesystem::path(manifest).parent_path() / name).lexically_normal().string();
}

// [play]: each key an assumption of the player, as a string or a number; the values are the
// player's to check.
std::optional<Fault> read_play(const toml::node* node, std::vector<PlaySetting>& play) {
    if (node == nullptr) return std::nullopt;
    const toml::table* table = node->as_table();
    if (table == nullptr) return Fault{node->source().begin, "'play' is a table: [play]"};
    auto names = player::assumption_names();
    for (const auto& [key, value] : *table) {
        // The position kept is the key's, and parse_manifest reports a value the player refuses
        // there.
        auto at = key.source().begin;
        if (std::find(names.begin(), names.end(), key.str()) == names.end())
            return Fault{at,
                         io::format("unknown key '%s' in [play]", std::string(key.str()).c_str())};
        std::string text;
        // Both kinds of value are stored as text, since that is how set_assumption is given them.
        // A number comes out in decimal, so 0x10 becomes "16"; a float or a boolean ends in the
        // fault below.
        if (auto word = value.value<std::string>(); value.is_string())
            text = *word;
        else if (auto number = value.value<std::int64_t>(); value.is_integer())
            text = std::to_string(*number);
        else
            return Fault{value.source().begin, io::format("'%s' is a number or a string",
                                                          std::string(key.str()).c_str())};
        play.push_back({std::string(key.str()), text, int(at.line), int(at.column)});
    }
    return std::nullopt;
}

// [import]: what every imported song shares.
std::optional<Fault> read_import_table(const toml::node* node, Manifest& m) {
    if (node == nullptr) return std::nullopt;
    const toml::table* table = node->as_table();
    if (table == nullptr) return Fault{node->source().begin, "'import' is a table: [import]"};
    TableReader t(*table, "[import]");
    // The other import options belong to a single song, so here they are refused as unknown keys.
    if (auto f = t.unknown_key({"instrument"})) return f;
    return read_instruments(t, m.import_instruments);
}

std::optional<Fault> read_top(const toml::table& top, Manifest& m) {
    // The top level is checked for unknown keys first, so a misspelt section such as [[sampel]] is
    // refused instead of leaving its samples out.
    if (auto f = TableReader(top, "the manifest")
                     .unknown_key({"free", "import", "play", "song", "sample"}))
        return f;
    if (auto f = read_free(top.get("free"), m.free)) return f;
    if (auto f = read_play(top.get("play"), m.play)) return f;
    if (auto f = read_import_table(top.get("import"), m)) return f;
    if (auto f = read_entries<SongEntry>(top.get("song"), "song", read_song, m.songs)) return f;
    return read_entries<SampleEntry>(top.get("sample"), "sample", read_sample, m.samples);
}

} // namespace

std::string_view mode_name(EncodeMode mode) {
    switch (mode) {
    case EncodeMode::quality:
        return "quality";
    case EncodeMode::as_heard:
        return "as-heard";
    // `plain` leaves the switch for the shared return, under the name "default". With no default
    // label, a compiler can warn when a new mode is not handled.
    case EncodeMode::plain:
        break;
    }
    return "default";
}

io::Expected<Manifest> parse_manifest(std::string_view text, const std::string& path) {
    auto top = parse_toml(text, path);
    if (!top) return top.refusal();
    Manifest m;
    if (auto fault = read_top(*top, m)) return refuse_at(path, *fault);
    for (SongEntry& song : m.songs) {
        // Exactly one of `source` and `file` was read for a song, and a filled `source` marks an
        // import. Only such songs take the [play] and [import] settings.
        if (!song.source.empty()) {
            song.source = beside(path, song.source);
            // The score is written to play the file back under the player's assumptions.
            for (const PlaySetting& p : m.play)
                if (auto set = player::set_assumption(song.import.play, p.key, p.value); !set)
                    return refuse_at(path, {{std::uint32_t(p.line), std::uint32_t(p.column)},
                                            set.refusal().message});
            // The song's own instruments come after [import]'s, so they win.
            auto& own = song.import.instruments;
            // Inserting at the front keeps the order of both lists: shared A and B with the song's
            // own C become A, B, C.
            own.insert(own.begin(), m.import_instruments.begin(), m.import_instruments.end());
        } else {
            song.file = beside(path, song.file);
        }
    }
    for (SampleEntry& sample : m.samples) sample.file = beside(path, sample.file);
    return m;
}

io::Expected<Manifest> read_manifest(const std::string& path) {
    io::WholeText read = io::read_whole_text(path, kManifestLimit);
    // A missing manifest is refused like an unreadable one; only a ledger may be absent.
    if (!read.text)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot read the manifest '%s'\n", path.c_str()),
                           path, read.failure.error, io::Stream::err);
    return parse_manifest(*read.text, path);
}

namespace {

std::string offset_text(const std::optional<std::int64_t>& offset) {
    if (!offset) return "offset = \"auto\"\n";
    return io::format("offset = 0x%llX\n", static_cast<unsigned long long>(*offset));
}

// How the sample is taken, and its loop: in samples, "none", the loop word where it is no
// block's start, or nothing where a loop header holds it.
std::string sample_source_text(const SampleEntry& s) {
    // The cases are tried in order and the first that fits is written. A sound file is described
    // by its mode, rate and loop, and never reaches the loop word tests.
    if (s.audio) {
        std::string text = io::format("mode = \"%s\"\n", std::string(mode_name(s.mode)).c_str());
        if (s.rate) text += io::format("rate = %u\n", unsigned(*s.rate));
        if (s.one_shot) text += "loop = \"none\"\n";
        // An empty `loop_sample` writes no line, so a loop that was not given stays not given when
        // the text is read again.
        if (s.loop_sample) text += io::format("loop = %zu\n", *s.loop_sample);
        return text;
    }
    if (s.form == formats::BrrForm::loop_header) return "form = \"loop-header\"\n";
    if (s.one_shot) return "loop = \"none\"\n";
    // A word given as such stays one, and so does a word that no sample count could express: 20 is
    // not a multiple of 9, so it is written as loop_word = 0x0014.
    if (s.raw_loop_word || s.loop % formats::kBrrBlockSize != 0)
        return io::format("loop_word = 0x%04X\n", unsigned(s.loop));
    // The reverse of read_brr_loop. The division is exact here because of the test above: a word
    // of 18 is block 2 and is written as loop = 32.
    return io::format("loop = %u\n",
                      unsigned(s.loop / formats::kBrrBlockSize * formats::kBrrSamplesPerBlock));
}

std::string sample_text(const SampleEntry& s) {
    return io::format("\n[[sample]]\nnumber = 0x%02X\nfile = \"%s\"\n", unsigned(s.number),
                      s.file.c_str()) +
           offset_text(s.offset) + sample_source_text(s) +
           io::format("pitch = 0x%04X\nadsr = 0x%04X\n", unsigned(s.pitch), unsigned(s.adsr));
}

} // namespace

std::string manifest_text(const Manifest& m) {
    std::string text = "# Written by soundtrack export. Files are relative to this folder; a "
                       "build keeps\n# each item at its offset while it fits there, else puts "
                       "it into a range\n# of 'free' (\"0xE0000-0xEFFFF\", both ends included).\n";
    text += "free = [";
    // The separator goes before every range but the first, so an empty list gives "free = []" and
    // the last range has no comma after it.
    for (std::size_t i = 0; i < m.free.size(); ++i)
        text += (i > 0 ? ", \"" : "\"") + m.free[i].text + "\"";
    text += "]\n";
    // The same test on `source` picks both the key and its value, so the two cannot come apart.
    for (const SongEntry& s : m.songs)
        text += io::format("\n[[song]]\nindex = 0x%02X\n%s = \"%s\"\n", unsigned(s.index),
                           s.source.empty() ? "file" : "source",
                           (s.source.empty() ? s.file : s.source).c_str()) +
                offset_text(s.offset) + io::format("volume = 0x%04X\n", unsigned(s.volume));
    for (const SampleEntry& s : m.samples) text += sample_text(s);
    return text;
}

} // namespace soundtrack
