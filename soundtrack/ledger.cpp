// The ledger is TOML, as the manifest is, so that a person can read what the builds wrote; it
// is read strictly, since a place wrongly taken for this soundtrack's own would be written over.
#include "soundtrack/ledger.h"

#include "soundtrack/toml_text.h"

#include "formats/image_map.h"
#include "formats/patch.h"
#include "formats/placement.h"
#include "io/file_io.h"
#include "io/text_format.h"

#include <cerrno>
#include <filesystem>
#include <toml++/toml.h>

namespace soundtrack {

namespace {

namespace fs = std::filesystem;

// Reads and writes the record of past builds and sorts their places by whether the image still
// holds them. Parsing goes down from read_top through read_build and read_places to read_place,
// and the first fault comes back up with its position for parse_ledger to turn into a refusal.
// ledger_text writes the keys that these readers expect, so a key changed on one side must change
// on the other. check_places needs only a parsed ledger and the image: it compares the CRC32s
// listed under the newest build with the bytes now there.
constexpr std::int64_t kLedgerLimit = 16 * 1024 * 1024;
// The widest value a std::uint32_t CRC32 field can take; read_place also uses it as the upper
// bound of an offset.
constexpr std::int64_t kLargestCrc = 0xFFFFFFFF;
constexpr std::int64_t kLargestBuild = 999999;

using Fault = TomlFault;

// A missing key is reported at the table and a bad value at the value itself. `value` is written
// only on success.
std::optional<Fault> number(const toml::table& t, std::string_view key, std::int64_t last,
                            std::int64_t& value) {
    const toml::node* node = t.get(key);
    auto given = node != nullptr ? node->value<std::int64_t>() : std::nullopt;
    // value<std::int64_t>() also converts a float without loss, so 3.0 would pass as 3;
    // is_integer() keeps to integers written as such.
    if (!given || !node->is_integer() || *given < 0 || *given > last)
        return Fault{node != nullptr ? node->source().begin : t.source().begin,
                     io::format("'%s' is a number from 0 to 0x%llX", std::string(key).c_str(),
                                static_cast<unsigned long long>(last))};
    value = *given;
    return std::nullopt;
}

std::optional<Fault> text(const toml::table& t, std::string_view key, std::string& value) {
    const toml::node* node = t.get(key);
    if (node == nullptr || !node->is_string())
        return Fault{node != nullptr ? node->source().begin : t.source().begin,
                     io::format("'%s' is a text in quotes", std::string(key).c_str())};
    value = *node->value<std::string>();
    return std::nullopt;
}

// place := { item | was = TEXT, range = "FIRST-LAST", crc32 = NUMBER [, offset = NUMBER | "auto"] }
std::optional<Fault> read_place(const toml::table& t, LedgerPlace& place) {
    // The presence of 'item' decides which key is read. Without it the place is one an item has
    // left, and 'was' must name that item.
    place.holds_item = t.contains("item");
    if (auto f = text(t, place.holds_item ? "item" : "was", place.item)) return f;
    std::string range_text;
    if (auto f = text(t, "range", range_text)) return f;
    auto range = formats::parse_free_range(range_text);
    if (!range) return Fault{t.get("range")->source().begin, "'range' is FIRST-LAST"};
    // Both ends of the range belong to it, hence the added one: 0x100 to 0x1FF becomes offset
    // 0x100 and size 0x100.
    place.span = {range->first, range->last - range->first + 1};
    std::int64_t crc = 0, asked = 0;
    if (auto f = number(t, "crc32", kLargestCrc, crc)) return f;
    place.crc = std::uint32_t(crc);
    // Only an offset that is no text is read as a number; "auto", like a missing key, leaves
    // `asked` empty.
    if (const toml::node* offset = t.get("offset"); offset != nullptr && !offset->is_string()) {
        if (auto f = number(t, "offset", kLargestCrc, asked)) return f;
        place.asked = asked;
    }
    return std::nullopt;
}

std::optional<Fault> read_places(const toml::table& t, LedgerBuild& build) {
    // No 'places' is normal: ledger_text lists them for the newest build alone, so the older
    // entries come back with an empty list.
    if (!t.contains("places")) return std::nullopt;
    const toml::array* places = t.get_as<toml::array>("places");
    if (places == nullptr)
        return Fault{t.get("places")->source().begin, "'places' is a list: [{...}, ...]"};
    for (const toml::node& node : *places) {
        const toml::table* table = node.as_table();
        if (table == nullptr) return Fault{node.source().begin, "a place is a table: { ... }"};
        // The place is added first and filled where it lies. A fault can leave it half filled, but
        // parse_ledger then returns the refusal instead of the ledger.
        if (auto f = read_place(*table, build.places.emplace_back())) return f;
    }
    return std::nullopt;
}

// build := [[build]] number before after undo [places]
std::optional<Fault> read_build(const toml::table& t, LedgerBuild& build) {
    std::int64_t value = 0;
    // Each number is held to the range of its field before the cast, so none of these casts can
    // cut a value short.
    if (auto f = number(t, "number", kLargestBuild, value)) return f;
    build.number = int(value);
    if (auto f = number(t, "before", kLargestCrc, value)) return f;
    build.before = std::uint32_t(value);
    if (auto f = number(t, "after", kLargestCrc, value)) return f;
    build.after = std::uint32_t(value);
    if (auto f = text(t, "undo", build.undo)) return f;
    // beside_ledger joins this name to the ledger's folder, so a name with a slash or a leading
    // dot, such as "../x.bps", is refused here.
    if (build.undo.find('/') != std::string::npos || build.undo.starts_with("."))
        return Fault{t.get("undo")->source().begin, "'undo' names a file beside the ledger"};
    return read_places(t, build);
}

std::optional<Fault> read_top(const toml::table& top, Ledger& ledger) {
    const toml::node* builds = top.get("build");
    if (builds == nullptr) return std::nullopt;
    const toml::array* array = builds->as_array();
    if (array == nullptr || !array->is_array_of_tables())
        return Fault{builds->source().begin, "'build' is a list of tables: [[build]]"};
    for (const toml::node& node : *array)
        if (auto f = read_build(*node.as_table(), ledger.builds.emplace_back())) return f;
    return std::nullopt;
}

std::string place_text(const LedgerPlace& p) {
    std::string text =
        io::format("  {%s = \"%s\", range = \"%s\", crc32 = 0x%08X", p.holds_item ? "item" : "was",
                   p.item.c_str(), formats::byte_range(p.span.offset, p.span.size).c_str(), p.crc);
    // Only a place that holds an item records what the manifest asked for; "auto" stands for no
    // offset, and read_place turns it back into an empty `asked`.
    if (p.holds_item)
        text += p.asked ? io::format(", offset = 0x%llX", static_cast<unsigned long long>(*p.asked))
                        : std::string(", offset = \"auto\"");
    return text + "},\n";
}

} // namespace

std::string ledger_path(const std::string& manifest) {
    return fs::path(manifest).replace_extension(".ledger").string();
}

std::string undo_name(const std::string& manifest, int build) {
    // The number is padded to four digits but never cut: build 7 gives "0007" and build 12345
    // gives "12345".
    return fs::path(manifest).stem().string() + io::format(".undo-%04d.bps", build);
}

std::string beside_ledger(const std::string& ledger, const std::string& name) {
    return (fs::path(ledger).parent_path() / name).string();
}

io::Expected<Ledger> parse_ledger(std::string_view text, const std::string& path) {
    auto top = parse_toml(text, path);
    if (!top) return top.refusal();
    Ledger ledger;
    if (auto fault = read_top(*top, ledger)) return refuse_at(path, *fault);
    return ledger;
}

io::Expected<Ledger> read_ledger(const std::string& path) {
    std::error_code error;
    // Only a definite absence gives an empty ledger. When exists() itself fails, `error` is set
    // and the read below decides, so that an unreachable ledger is not taken for a first build.
    if (!fs::exists(path, error) && !error) return Ledger{};
    io::WholeText read = io::read_whole_text(path, kLedgerLimit);
    if (!read.text)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot read the ledger '%s'\n", path.c_str()),
                           path, read.failure.error, io::Stream::err);
    return parse_ledger(*read.text, path);
}

std::string ledger_text(const Ledger& ledger) {
    std::string text =
        "# Written by soundtrack build: its last builds into the image, the newest last, with\n"
        "# the CRC32 of the image before and after each, and the places the soundtrack's\n"
        "# builds wrote. A place whose bytes still have their CRC32 is the soundtrack's own,\n"
        "# kept or used again by the next build; one written over since is never used again.\n"
        "# 'soundtrack undo' applies the newest build's 'undo' patch, which holds the ledger\n"
        "# as it was before that build.\n";
    for (const LedgerBuild& b : ledger.builds) {
        text += io::format("\n[[build]]\nnumber = %d\nbefore = 0x%08X\nafter = 0x%08X\nundo = "
                           "\"%s\"\n",
                           b.number, b.before, b.after, b.undo.c_str());
        // Builds stand oldest first, and comparing addresses finds the last one; the others are
        // written without places.
        if (&b != &ledger.builds.back()) continue;
        text += "places = [\n";
        for (const LedgerPlace& place : b.places) text += place_text(place);
        text += "]\n";
    }
    return text;
}

std::optional<std::uint32_t> crc_at(io::ImageReader& image, const formats::ImageSpan& span) {
    // The bounds are tested before the buffer is made: a negative size cast to std::size_t would
    // ask for an enormous vector.
    if (span.offset < 0 || span.size < 0 || span.end() > image.size()) return std::nullopt;
    std::vector<std::uint8_t> bytes(std::size_t(span.size));
    if (!image.read(span.offset, bytes)) return std::nullopt;
    return formats::crc32_of(bytes);
}

CheckedPlaces check_places(const Ledger& ledger, io::ImageReader& image) {
    CheckedPlaces checked;
    if (ledger.builds.empty()) return checked;
    for (const LedgerPlace& place : ledger.builds.back().places) {
        // An optional is compared with a plain number here, so an empty result equals no CRC32,
        // not even 0, and the place goes to `changed`.
        bool same = crc_at(image, place.span) == place.crc;
        (same ? checked.own : checked.changed).push_back(place);
    }
    return checked;
}

} // namespace soundtrack
