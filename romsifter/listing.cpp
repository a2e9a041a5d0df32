#include "romsifter/listing.h"

#include "formats/bytes.h"
#include "formats/image_map.h"
#include "io/text_format.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <vector>

namespace romsifter {

namespace {

using formats::GameTable;
using formats::MapRegion;

constexpr int kBrrBlockSize = 9;
constexpr int kChannelStartsAt = 6; // in the SPC header, after the length and first start

struct SongRow {
    const MapRegion* region;
    std::vector<int> channels; // 1 to 8: those whose start is not the block's end
    bool header_known;         // a whole header lies inside the block and the image
};

struct SampleRow {
    int number;
    std::uint32_t pointer;
    const MapRegion* region; // none for a pointer of 0
    std::uint16_t loop, pitch, adsr;
};

struct Listing {
    std::string path;
    formats::ImageMap map;
    std::vector<SongRow> songs;
    std::vector<SampleRow> samples;
};

std::string hex(std::int64_t value) {
    return io::format("0x%" PRIX64, static_cast<std::uint64_t>(value));
}

// Reads clipped to the image, the rest as zeros, as the map reads.
class Reader {
  public:
    Reader(io::File& file, std::int64_t size) : read_(formats::file_reader(file)), size_(size) {}
    std::int64_t size() const { return size_; }
    bool read(std::int64_t offset, std::span<std::uint8_t> bytes) {
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        if (offset < 0 || offset >= size_) return true;
        auto inside =
            std::size_t(std::min<std::int64_t>(std::int64_t(bytes.size()), size_ - offset));
        return read_(offset, bytes.first(inside)).has_value();
    }

  private:
    formats::ReadAt read_;
    std::int64_t size_;
};

bool add_song(Reader& reader, const MapRegion& region, Listing& listing) {
    std::array<std::uint8_t, formats::kSpcHeaderSize> header{};
    if (!reader.read(region.offset, header)) return false;
    SongRow row{&region, {}, false};
    row.header_known = region.length_word >= formats::kSpcHeaderSize &&
                       region.offset + formats::kSpcHeaderSize <= reader.size();
    for (int k = 0; row.header_known && k < formats::kChannelCount; ++k)
        if (formats::load_u16le(&header[std::size_t(kChannelStartsAt + 2 * k)]) !=
            region.length_word)
            row.channels.push_back(k + 1);
    listing.songs.push_back(std::move(row));
    return true;
}

// Every sample's entry and words, also those whose pointer leads nowhere.
bool add_samples(Reader& reader, Listing& listing) {
    auto table = [&](GameTable t) {
        std::vector<std::uint8_t> bytes(std::size_t(formats::game_table_room(t)));
        return reader.read(formats::game_table(t).offset, bytes) ? bytes
                                                                 : std::vector<std::uint8_t>();
    };
    auto pointers = table(GameTable::sample_pointers), loops = table(GameTable::sample_loops),
         pitch = table(GameTable::sample_pitch), adsr = table(GameTable::sample_adsr);
    if (pointers.empty() || loops.empty() || pitch.empty() || adsr.empty()) return false;
    for (int j = 0; j < formats::kGameSampleCount; ++j) {
        auto word = [j](const std::vector<std::uint8_t>& t) {
            return formats::load_u16le(&t[std::size_t(j) * formats::kGameWordSize]);
        };
        listing.samples.push_back(
            {j + 1, formats::load_u24le(&pointers[std::size_t(j) * formats::kPointerSize]),
             listing.map.sample(j + 1), word(loops), word(pitch), word(adsr)});
    }
    return true;
}

bool build_listing(io::File& image, Listing& listing) {
    auto size = image.size();
    if (!size) return false;
    auto map = formats::map_image(*size, formats::file_reader(image));
    if (!map) return false;
    listing.map = std::move(*map);
    if (!listing.map.song_count) return true;
    Reader reader(image, *size);
    for (const MapRegion& region : listing.map.regions)
        if (region.kind == formats::RegionKind::song && !add_song(reader, region, listing))
            return false;
    return add_samples(reader, listing);
}

// ---- For a person -------------------------------------------------------------------------

std::string channel_list(const SongRow& song) {
    if (!song.header_known) return "-";
    if (song.channels.empty()) return "none";
    std::string text;
    for (int k : song.channels) {
        if (!text.empty()) text += ' ';
        text += std::to_string(k);
    }
    return text;
}

void print_text(const Listing& l, std::ostream& out) {
    const formats::ImageMap& map = l.map;
    out << io::format("ROM image '%s': %" PRId64 " bytes", l.path.c_str(), map.image_size);
    if (map.song_count)
        out << io::format(", %d songs (room for %d), %d samples", *map.song_count,
                          formats::kGameSongRoom, formats::kGameSampleCount);
    out << "\n\nTables:\n  offset            bytes  name\n";
    for (const MapRegion& r : map.regions)
        if (r.kind == formats::RegionKind::table)
            out << io::format("  %-16s %6" PRId64 "  %s\n",
                              formats::byte_range(r.offset, r.size).c_str(), r.size,
                              r.name().c_str());
    out << "\nSongs:\n  index  pointer   offset     bytes  channels\n";
    for (const SongRow& s : l.songs)
        out << io::format("  %02X     0x%06X  %-9s %6" PRId64 "  %s\n", unsigned(s.region->number),
                          s.region->pointer, hex(s.region->offset).c_str(), s.region->size,
                          channel_list(s).c_str());
    out << "\nSamples:\n  number  offset     bytes  blocks  loop    pitch   ADSR\n";
    for (const SampleRow& s : l.samples) {
        if (s.region != nullptr)
            out << io::format("  %02X      %-9s %6" PRId64 "  %6d", unsigned(s.number),
                              hex(s.region->offset).c_str(), s.region->size,
                              s.region->length_word / kBrrBlockSize);
        else
            out << io::format("  %02X      %-9s %6s  %6s", unsigned(s.number), "-", "-", "-");
        out << io::format("  0x%04X  0x%04X  0x%04X\n", s.loop, s.pitch, s.adsr);
    }
    out << "\nProblems:\n";
    if (map.problems.empty()) out << "  none\n";
    for (const auto& p : map.problems) out << "  " << p.text << "\n";
    out << "\nUnused stretches:\n";
    std::vector<formats::Stretch> unused = map.unused();
    if (unused.empty()) out << "  none\n";
    for (const formats::Stretch& u : unused)
        out << io::format("  %-16s %6" PRId64 " bytes%s\n",
                          formats::byte_range(u.offset, u.size).c_str(), u.size,
                          u.to_image_end ? " (to the end of the image)" : "");
}

// ---- For a script -------------------------------------------------------------------------

const char* kind_name(formats::ProblemKind kind) {
    switch (kind) {
    case formats::ProblemKind::image_too_small:
        return "image_too_small";
    case formats::ProblemKind::count_beyond_room:
        return "count_beyond_room";
    case formats::ProblemKind::past_end:
        return "past_end";
    case formats::ProblemKind::overlap:
        break;
    }
    return "overlap";
}

// Joins the items of an array, each produced by item(out, element).
template <typename Range, typename Item>
void json_array(std::ostream& out, const char* key, const Range& range, Item item) {
    out << ",\n  \"" << key << "\": [";
    bool first = true;
    for (const auto& element : range) {
        out << (first ? "\n    " : ",\n    ");
        item(element);
        first = false;
    }
    out << (first ? "]" : "\n  ]");
}

void print_json(const Listing& l, std::ostream& out) {
    const formats::ImageMap& map = l.map;
    out << "{\n  \"image\": " << json_string(l.path) << ",\n  \"size\": " << map.image_size
        << ",\n  \"song_count\": "
        << (map.song_count ? std::to_string(*map.song_count) : std::string("null"))
        << ",\n  \"song_room\": " << formats::kGameSongRoom;
    std::vector<MapRegion> tables;
    std::copy_if(map.regions.begin(), map.regions.end(), std::back_inserter(tables),
                 [](const MapRegion& r) { return r.kind == formats::RegionKind::table; });
    json_array(out, "tables", tables, [&](const MapRegion& r) {
        out << io::format("{\"name\": \"%s\", \"offset\": %" PRId64 ", \"size\": %" PRId64 "}",
                          r.name().c_str(), r.offset, r.size);
    });
    json_array(out, "songs", l.songs, [&](const SongRow& s) {
        out << io::format("{\"index\": %d, \"pointer\": %u, \"offset\": %" PRId64
                          ", \"size\": %" PRId64 ", \"channels\": ",
                          s.region->number, s.region->pointer, s.region->offset, s.region->size);
        if (!s.header_known) {
            out << "null}";
            return;
        }
        std::string list;
        for (int k : s.channels) list += (list.empty() ? "" : ", ") + std::to_string(k);
        out << "[" << list << "]}";
    });
    json_array(out, "samples", l.samples, [&](const SampleRow& s) {
        out << io::format("{\"number\": %d, \"pointer\": %u, ", s.number, s.pointer);
        if (s.region != nullptr)
            out << io::format("\"offset\": %" PRId64 ", \"size\": %" PRId64 ", \"blocks\": %d, ",
                              s.region->offset, s.region->size,
                              s.region->length_word / kBrrBlockSize);
        else
            out << "\"offset\": null, \"size\": null, \"blocks\": null, ";
        out << io::format("\"loop\": %u, \"pitch\": %u, \"adsr\": %u}", s.loop, s.pitch, s.adsr);
    });
    json_array(out, "problems", map.problems, [&](const formats::MapProblem& p) {
        out << "{\"kind\": \"" << kind_name(p.kind) << "\", \"text\": " << json_string(p.text)
            << "}";
    });
    json_array(out, "unused", map.unused(), [&](const formats::Stretch& u) {
        out << io::format("{\"offset\": %" PRId64 ", \"size\": %" PRId64 ", \"to_image_end\": %s}",
                          u.offset, u.size, u.to_image_end ? "true" : "false");
    });
    out << "\n}\n";
}

} // namespace

std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\')
            quoted += std::string("\\") + ch;
        else if (byte < 0x20)
            quoted += io::format("\\u%04X", byte);
        else
            quoted += ch;
    }
    return quoted + "\"";
}

io::Refusal unreadable_image(const std::string& path, int error) {
    return io::refusal(io::Cause::unreadable, "\nUnable to read rom file '" + path + "'!\n", path,
                       error);
}

io::Expected<void> list_image(io::File& image, const std::string& path, ListFormat format,
                              std::ostream& out) {
    Listing listing;
    listing.path = path;
    if (!build_listing(image, listing)) return unreadable_image(path, image.error());
    if (format == ListFormat::json)
        print_json(listing, out);
    else
        print_text(listing, out);
    return {};
}

} // namespace romsifter
