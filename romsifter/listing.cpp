/*
 * Gathers a ROM image's songs, samples and tables into one Listing, then prints it as aligned text
 * or as JSON. build_listing maps the image, and add_songs and add_samples then read headers and
 * table words and pair them with the map's regions. The rows keep pointers to regions looked up in
 * Listing::map, so the map is put in place before them and the rows are used only beside it. Both
 * printers work from the finished Listing and do not touch the image.
 */
#include "romsifter/listing.h"

#include "formats/bytes.h"
#include "formats/image_map.h"
#include "io/image_reader.h"
#include "io/json_writer.h"
#include "io/text_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <vector>

namespace romsifter {

namespace {

using formats::GameTable;
using formats::MapRegion;

// A BRR block is one header byte and eight bytes of packed 4-bit samples, so a length word of 27
// counts as 3 blocks; the division drops a remainder.
constexpr int kBrrBlockSize = 9;

// Every counted song has a row; one whose pointer is 0 is an empty slot, without a region.
struct SongRow {
    int index;
    const MapRegion* region;   // none for a pointer of 0
    std::uint16_t volume;      // the song's volume word, which an append must be given
    std::vector<int> channels; // 1 to 8: those whose start is not the block's end
    // When false, channels stays empty because nothing was looked at, which the printers must tell
    // apart from a song without channels.
    bool header_known;         // a whole header lies inside the block and the image
};

struct SampleRow {
    int number;
    // Kept beside the region because the JSON shows it for every sample, even one without a
    // region; the text has no column for it.
    std::uint32_t pointer;
    const MapRegion* region; // none for a pointer of 0
    std::uint16_t loop, pitch, adsr;
};

struct Listing {
    std::string path;
    formats::ImageMap map;
    std::vector<SongRow> songs;
    std::vector<SampleRow> samples;
    std::vector<std::string> empty_slots; // problems after the map's own
};

std::string hex(std::int64_t value) {
    return io::format("0x%" PRIX64, static_cast<std::uint64_t>(value));
}

// Whether each channel's start, from the header's first set, leaves it in the song: a
// channel the song lacks starts at the block's end.
SongRow song_row(const MapRegion& region, std::span<const std::uint8_t> header,
                 std::int64_t image_size) {
    SongRow row{region.number, &region, 0, {}, false};
    // Both tests are needed: a block can be shorter than a header, and a long enough block can
    // still run past the end of the image. A header that ends exactly at either limit counts as
    // whole.
    row.header_known = region.length_word >= formats::kSpcHeaderSize &&
                       region.offset + formats::kSpcHeaderSize <= image_size;
    // With header_known false the loop body never runs, so bytes from outside the block are not
    // taken for starts. Fields count from 0 and channels from 1: if only fields 0 and 4 differ
    // from the length word, the row holds 1 and 5.
    for (int k = 0; row.header_known && k < formats::kChannelCount; ++k)
        if (formats::load_u16le(&header[std::size_t(formats::spc_start_field(k))]) !=
            region.length_word)
            row.channels.push_back(k + 1);
    return row;
}

// Every counted song's header and volume word, gathered into few reads; a slot whose pointer
// is 0 gets a row and a problem of its own.
bool add_songs(io::ImageReader& reader, Listing& listing) {
    // Needs a map with a song count; build_listing calls this only when there is one.
    const int count = *listing.map.song_count;
    std::vector<std::uint8_t> volumes(static_cast<std::size_t>(count) * formats::kGameWordSize);
    // Sized in full before any request is made, since the requests refer to its elements and to
    // volumes until read_all is done; growing either vector in between could leave them dangling.
    // An empty slot's header stays unread and unused.
    std::vector<formats::SpcHeader> headers(static_cast<std::size_t>(count));
    std::vector<io::ReadRequest> requests{
        {formats::game_table(GameTable::volumes).offset, volumes}};
    for (int i = 0; i < count; ++i)
        if (const MapRegion* song = listing.map.song(i))
            requests.push_back({song->offset, headers[std::size_t(i)]});
    if (!reader.read_all(requests)) return false;
    for (int i = 0; i < count; ++i) {
        const MapRegion* song = listing.map.song(i);
        SongRow row = song ? song_row(*song, headers[std::size_t(i)], reader.size())
                           : SongRow{i, nullptr, 0, {}, false};
        // The volumes table has a word for each counted slot, so an empty one gets its stored word
        // as well.
        row.volume = formats::load_u16le(&volumes[std::size_t(i) * formats::kGameWordSize]);
        listing.songs.push_back(std::move(row));
        if (!song)
            listing.empty_slots.push_back(
                io::format("song %02X's pointer is 0: the count includes an empty slot", i));
    }
    return true;
}

// Every sample's entry and words, also those whose pointer leads nowhere: the four sample
// tables lie back to back, so one read takes them.
bool add_samples(io::ImageReader& reader, Listing& listing) {
    constexpr std::int64_t kFirst = formats::game_table(GameTable::sample_pointers).offset;
    constexpr std::int64_t kEnd = formats::game_table(GameTable::spc_pointers).offset;
    std::array<std::uint8_t, std::size_t(kEnd - kFirst)> tables{};
    if (!reader.read(kFirst, tables)) return false;
    // Turns a table entry's offset in the image into a place in the buffer: an entry at kFirst + 6
    // is at tables[6].
    auto entry = [&](GameTable t, int j) {
        return &tables[std::size_t(formats::game_entry_offset(t, j) - kFirst)];
    };
    // The number of samples is fixed, whatever the song count. Entries count from 0 and samples
    // from 1, so entry 0 gives sample 1.
    for (int j = 0; j < formats::kGameSampleCount; ++j)
        listing.samples.push_back({j + 1, formats::load_u24le(entry(GameTable::sample_pointers, j)),
                                   listing.map.sample(j + 1),
                                   formats::load_u16le(entry(GameTable::sample_loops, j)),
                                   formats::load_u16le(entry(GameTable::sample_pitch, j)),
                                   formats::load_u16le(entry(GameTable::sample_adsr, j))});
    return true;
}

// The listing of the open image; the refusal, with the errno of the read, when a read failed.
io::Expected<void> build_listing(io::File& image, const std::string& path, Listing& listing) {
    auto reader = io::ImageReader::of(image);
    if (!reader) return unreadable_image(path, image.error());
    auto map = formats::map_image(*reader);
    bool read = map.has_value();
    if (read) {
        listing.map = std::move(*map);
        // An image without a song count is still listed, with its tables and problems but no rows.
        // The && stops at the first failed step, so the reader's error is the one that step left.
        read = !listing.map.song_count ||
               (add_songs(*reader, listing) && add_samples(*reader, listing));
    }
    if (!read) return unreadable_image(path, reader->error());
    return {};
}

// ---- For a person -------------------------------------------------------------------------

std::string channel_list(const SongRow& song) {
    // Tested first, since an empty slot also has header_known false and would otherwise show as
    // "-".
    if (song.region == nullptr) return "(empty slot)";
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
    out << "\nSongs:\n  index  pointer   offset     bytes  volume  channels\n";
    for (const SongRow& s : l.songs) {
        // Both branches fill the same columns at the same widths and leave the line open for the
        // volume and channels. The strings from hex() live until the end of the whole statement,
        // so c_str() stays valid while format runs.
        if (s.region != nullptr)
            out << io::format("  %02X     0x%06X  %-9s %6" PRId64, unsigned(s.index),
                              s.region->pointer, hex(s.region->offset).c_str(), s.region->size);
        else
            out << io::format("  %02X     0x%06X  %-9s %6s", unsigned(s.index), 0u, "-", "-");
        out << io::format("  0x%04X  %s\n", s.volume, channel_list(s).c_str());
    }
    out << "\nSamples:\n  number  offset     bytes  blocks  loop    pitch   ADSR\n";
    for (const SampleRow& s : l.samples) {
        // A sample without a region keeps its row, with dashes for place and size, because its
        // loop, pitch and ADSR words were read from the tables anyway.
        if (s.region != nullptr)
            out << io::format("  %02X      %-9s %6" PRId64 "  %6d", unsigned(s.number),
                              hex(s.region->offset).c_str(), s.region->size,
                              s.region->length_word / kBrrBlockSize);
        else
            out << io::format("  %02X      %-9s %6s  %6s", unsigned(s.number), "-", "-", "-");
        out << io::format("  0x%04X  0x%04X  0x%04X\n", s.loop, s.pitch, s.adsr);
    }
    out << "\nProblems:\n";
    if (map.problems.empty() && l.empty_slots.empty()) out << "  none\n";
    for (const auto& p : map.problems) out << "  " << p.text << "\n";
    for (const std::string& text : l.empty_slots) out << "  " << text << "\n";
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
    // overlap leaves the switch for the return below, so the function has a result on every path.
    // The strings go into the JSON as they are, so changing one changes what scripts read.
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

using Layout = io::JsonWriter::Layout;

// An array of the top object, one element a line, each written by item(element).
template <typename Range, typename Item>
void json_array(io::JsonWriter& json, const char* key, const Range& range, Item item) {
    json.key(key).begin_array(Layout::lines);
    for (const auto& element : range) item(element);
    json.end_array();
}

// The keys are the same for every song: an empty slot gets pointer 0, its stored value, and null
// for offset and size.
void json_song(io::JsonWriter& json, const SongRow& s) {
    json.begin_object().member("index", s.index);
    if (s.region != nullptr)
        json.member("pointer", s.region->pointer)
            .member("offset", s.region->offset)
            .member("size", s.region->size);
    else
        json.member("pointer", 0).member("offset", nullptr).member("size", nullptr);
    json.member("volume", s.volume).key("channels");
    // null says the channels are unknown, while an empty array says that the header was read and
    // no channel is used. The early return has to close the object itself.
    if (!s.header_known) {
        json.value(nullptr).end_object();
        return;
    }
    json.begin_array();
    for (int k : s.channels) json.value(k);
    json.end_array().end_object();
}

void json_problem(io::JsonWriter& json, const char* kind, const std::string& text) {
    json.begin_object().member("kind", kind).member("text", text).end_object();
}

void json_sample(io::JsonWriter& json, const SampleRow& s) {
    json.begin_object().member("number", s.number).member("pointer", s.pointer);
    if (s.region != nullptr)
        json.member("offset", s.region->offset)
            .member("size", s.region->size)
            .member("blocks", s.region->length_word / kBrrBlockSize);
    else
        json.member("offset", nullptr).member("size", nullptr).member("blocks", nullptr);
    json.member("loop", s.loop).member("pitch", s.pitch).member("adsr", s.adsr).end_object();
}

void print_json(const Listing& l, std::ostream& out) {
    const formats::ImageMap& map = l.map;
    io::JsonWriter json(out);
    json.begin_object(Layout::lines)
        .member("image", l.path)
        .member("size", map.image_size)
        .member("song_count", map.song_count)
        .member("song_room", formats::kGameSongRoom);
    std::vector<MapRegion> tables;
    std::copy_if(map.regions.begin(), map.regions.end(), std::back_inserter(tables),
                 [](const MapRegion& r) { return r.kind == formats::RegionKind::table; });
    json_array(json, "tables", tables, [&](const MapRegion& r) {
        json.begin_object()
            .member("name", r.name())
            .member("offset", r.offset)
            .member("size", r.size)
            .end_object();
    });
    json_array(json, "songs", l.songs, [&](const SongRow& s) { json_song(json, s); });
    json_array(json, "samples", l.samples, [&](const SampleRow& s) { json_sample(json, s); });
    // Written without json_array, since one array takes the map's problems and then the empty
    // slots, which have no ProblemKind and get the kind "empty_slot" here.
    json.key("problems").begin_array(Layout::lines);
    for (const formats::MapProblem& p : map.problems) json_problem(json, kind_name(p.kind), p.text);
    for (const std::string& text : l.empty_slots) json_problem(json, "empty_slot", text);
    json.end_array();
    json_array(json, "unused", map.unused(), [&](const formats::Stretch& u) {
        json.begin_object()
            .member("offset", u.offset)
            .member("size", u.size)
            .member("to_image_end", u.to_image_end)
            .end_object();
    });
    json.end_object();
    out << '\n';
}

} // namespace

// The dump's read_at makes its refusal here too, so a failed read has the same text and cause in a
// dump as in a listing.
io::Refusal unreadable_image(const std::string& path, int error) {
    return io::refusal(io::Cause::unreadable, "\nUnable to read rom file '" + path + "'!\n", path,
                       error);
}

io::Expected<void> list_image(io::File& image, const std::string& path, ListFormat format,
                              std::ostream& out) {
    Listing listing;
    listing.path = path;
    // Everything is read before anything is printed, so a failed read leaves out untouched instead
    // of ending a JSON document halfway.
    if (auto built = build_listing(image, path, listing); !built) return built;
    if (format == ListFormat::json)
        print_json(listing, out);
    else
        print_text(listing, out);
    return {};
}

} // namespace romsifter
