#include "sample_rules/placement.h"

#include "game_image/sample_parts.h"

#include "io/text_format.h"

#include "formats/brr.h"
#include "formats/bytes.h"
#include "formats/song_table_options.h"
#include "formats/spc_layout.h"

#include <algorithm>

namespace sample_rules {

namespace {

using formats::GameTable;
using formats::MapRegion;

// A HiROM pointer reaches file offsets 0x1 to 0x3FFFFF; offset 0 would be read back as
// 0xC00000 itself.
constexpr std::int64_t kFirstReachable = 1;
constexpr std::int64_t kPointerReach = std::int64_t{formats::kHiRomMaxOffset} + 1;

bool shares_bytes(std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
    return a < b + b_size && b < a + a_size;
}

class Placer {
  public:
    Placer(const Request& request, const formats::ImageMap& map, io::ImageReader& reader)
        : request_(request), sample_(request.sample), map_(map), reader_(reader) {}

    io::Expected<Placement> place();

  private:
    io::Expected<void> read(std::int64_t offset, std::span<std::uint8_t> bytes);
    io::Expected<void> read_entries();
    io::Expected<void> choose_offset();
    io::Expected<void> choose_free_offset();
    io::Expected<void> check_reach();
    io::Expected<void> check_loop();
    io::Expected<void> check_own_entries();
    io::Expected<void> check_overlaps();
    io::Expected<void> read_old_loop_flag(bool& loops);
    void add_regions();
    // "Sample 05", or "Sample 62 (3E)" where -s was typed otherwise than the dump names it
    std::string named() const {
        return formats::as_typed("Sample", request_.number_typed, request_.number);
    }
    // "Sample 05 at 0x7A000-0x7A385 (902 bytes)"
    std::string here() const {
        return io::format("%s at %s (%lld bytes)", named().c_str(),
                          formats::byte_range(p_.offset, p_.size).c_str(),
                          static_cast<long long>(p_.size));
    }

    const Request& request_;
    const SampleFile& sample_;
    const formats::ImageMap& map_;
    io::ImageReader& reader_;
    Placement p_;
};

io::Expected<void> Placer::read(std::int64_t offset, std::span<std::uint8_t> bytes) {
    if (reader_.read(offset, bytes)) return {};
    return Refusal{Fault::unreadable,
                   io::format("\nUnable to read %zu bytes of the ROM image at offset 0x%llX!\n",
                              bytes.size(), static_cast<unsigned long long>(offset))};
}

// The sample's pointer and words as the image has them now.
io::Expected<void> Placer::read_entries() {
    std::array<std::uint8_t, formats::kPointerSize> pointer{};
    const game_image::SampleParts parts = game_image::sample_parts(p_.number);
    p_.pointer_entry = parts.pointer_entry;
    if (auto done = read(p_.pointer_entry, pointer); !done) return done;
    p_.old_pointer = formats::load_u24le(pointer.data());
    for (const WordEntry& row : kWords) {
        std::array<std::uint8_t, formats::kGameWordSize> bytes{};
        WordWrite& write = p_.words[static_cast<std::size_t>(row.kind)];
        write.kind = row.kind;
        write.entry = parts.word_entries[static_cast<std::size_t>(row.kind)];
        if (auto done = read(write.entry, bytes); !done) return done;
        write.was = formats::load_u16le(bytes.data());
        const auto& given = request_.words[static_cast<std::size_t>(row.kind)];
        write.word = given ? *given : Word{write.was, WordSource::image, {}};
    }
    if (const MapRegion* old = map_.sample(p_.number)) p_.old_place = *old;
    return {};
}

io::Expected<void> Placer::choose_offset() {
    p_.size = sample_.size();
    if (request_.offset) {
        p_.offset = *request_.offset;
        return {};
    }
    if (request_.auto_offset) return choose_free_offset();
    p_.same = true;
    if (!p_.old_place)
        return Refusal{Fault::no_place,
                       io::format("\n%s has no place in the image yet (its pointer is 0); "
                                  "give an offset with -o.\n",
                                  named().c_str())};
    p_.offset = p_.old_place->offset;
    if (p_.size > p_.old_place->size)
        return Refusal{
            Fault::no_fit,
            io::format("\nThe sample file '%s' (%lld bytes) does not fit in the place of "
                       "%s (%lld bytes); give an offset with -o.\n",
                       sample_.path.c_str(), static_cast<long long>(p_.size),
                       p_.old_place->described().c_str(),
                       static_cast<long long>(p_.old_place->size))};
    return {};
}

// -o auto: the place the sample has while it fits there, else the best fit in the declared
// free space and its released place, as a soundtrack build would choose.
io::Expected<void> Placer::choose_free_offset() {
    std::optional<formats::ImageSpan> now;
    if (p_.old_place) now = formats::ImageSpan{p_.old_place->offset, p_.old_place->size};
    const formats::PlaceItem item{io::format("sample %02X", unsigned(p_.number)), p_.size, now};
    const formats::PlacePlan plan = formats::place_items({&item, 1}, request_.free);
    if (plan.placed.empty())
        return Refusal{Fault::no_fit,
                       io::format("\n%s (%lld bytes) fits neither its place nor the "
                                  "declared free space: the largest free stretch is %lld bytes; "
                                  "declare more with --free.\n",
                                  named().c_str(), static_cast<long long>(p_.size),
                                  static_cast<long long>(plan.largest_free_left))};
    p_.offset = plan.placed.front().offset;
    p_.same = !plan.placed.front().moved;
    return {};
}

io::Expected<void> Placer::check_reach() {
    if (p_.offset < kFirstReachable || p_.offset >= kPointerReach)
        return Refusal{Fault::unreachable,
                       io::format("\nThe offset 0x%llX cannot be reached by a sample pointer: "
                                  "offsets 0x1 to 0x3FFFFF only.\n",
                                  static_cast<unsigned long long>(p_.offset))};
    if (p_.offset + p_.size > kPointerReach)
        return Refusal{Fault::unreachable,
                       io::format("\n%s reaches past 0x3FFFFF, the last byte a sample pointer "
                                  "reaches.\n",
                                  here().c_str())};
    if (p_.offset + p_.size > map_.image_size)
        return Refusal{Fault::past_image_end,
                       io::format("\n%s reaches past the end of the ROM image (%lld bytes).\n",
                                  here().c_str(), static_cast<long long>(map_.image_size))};
    return {};
}

// Whether the sample now in the image loops: its last block, by its length word, carries
// the loop flag. It does not when it has no place or its blocks are not whole.
io::Expected<void> Placer::read_old_loop_flag(bool& loops) {
    loops = false;
    if (!p_.old_place) return {};
    std::int64_t length = p_.old_place->length_word;
    if (length < std::int64_t(formats::kBrrBlockSize) || length % formats::kBrrBlockSize != 0 ||
        p_.old_place->end() > map_.image_size)
        return {};
    std::array<std::uint8_t, 1> header{};
    if (auto done = read(p_.old_place->end() - std::int64_t(formats::kBrrBlockSize), header); !done)
        return done;
    loops = (header[0] & formats::kBrrLoopFlag) != 0;
    return {};
}

// A looping sample needs a loop word that starts one of its blocks; a word kept from the
// image counts only under -o same, when the sample there loops too. A sample that does not loop
// takes any word from a file (the game ignores it) but refuses one given as an option.
io::Expected<void> Placer::check_loop() {
    const Word& loop = p_.words[static_cast<std::size_t>(WordKind::loop)].word;
    const char* path = sample_.path.c_str();
    if (!sample_.loops) {
        if (loop.source != WordSource::option) return {};
        return Refusal{
            Fault::loop_without_flag,
            io::format("\nThe loop word 0x%04X is given with --loop, but the last block of "
                       "the sample file '%s' has no loop flag: the sample does not loop.\n",
                       loop.value, path)};
    }
    if (loop.source == WordSource::image) {
        // Only the sample written back into its own place keeps a loop point of its own; any
        // other would loop from wherever the old sample did.
        bool loops = false;
        if (p_.same)
            if (auto done = read_old_loop_flag(loops); !done) return done;
        const char* why = !p_.same ? "it belongs to the sample there now; only -o same keeps it"
                          : p_.old_place ? "the sample there does not loop"
                                         : "it has no data";
        if (!loops)
            return Refusal{
                Fault::flag_without_loop,
                io::format("\nThe last block of the sample file '%s' has the loop flag, but "
                           "no loop word is given: use --loop BYTES (the byte position that "
                           "blockpress --loop prints) or a file '%s.loop'. The image's loop "
                           "word for sample %02X is no loop point: %s.\n",
                           path, path, unsigned(p_.number), why)};
    }
    std::size_t length = sample_.length();
    if (loop.value % formats::kBrrBlockSize == 0 && loop.value < length) return {};
    return Refusal{
        Fault::loop_point,
        io::format("\nThe loop word 0x%04X (%u, %s) is no block's start inside the sample: "
                   "it must be a multiple of 9 below %zu, the bytes after the length word "
                   "of '%s'.\n",
                   loop.value, loop.value, word_origin(loop).c_str(), length, path)};
}

// The data must not cover the entries written beside it: one write would undo the other.
io::Expected<void> Placer::check_own_entries() {
    struct Entry {
        std::string_view name;
        std::int64_t offset;
        std::int64_t size;
    };
    std::vector<Entry> entries = {{"pointer", p_.pointer_entry, formats::kPointerSize}};
    for (const WordWrite& w : p_.words)
        entries.push_back({word_entry(w.kind).name, w.entry, formats::kGameWordSize});
    for (const Entry& e : entries)
        if (shares_bytes(p_.offset, p_.size, e.offset, e.size))
            return Refusal{Fault::own_entries,
                           io::format("\n%s would cover its own %s at 0x%llX.\n", here().c_str(),
                                      std::string(e.name).c_str(),
                                      static_cast<unsigned long long>(e.offset))};
    return {};
}

// Every region of the map that shares bytes with the new data, but for the sample's own old
// place: overwritten where a shared byte changes, else only shared (a round trip of a sample
// whose data other entries use too changes nothing).
io::Expected<void> Placer::check_overlaps() {
    std::vector<std::uint8_t> now(static_cast<std::size_t>(p_.size));
    if (auto done = read(p_.offset, now); !done) return done;
    for (const MapRegion* r : map_.overlapping(p_.offset, p_.size)) {
        if (r->kind == formats::RegionKind::sample && r->number == p_.number) continue;
        auto begin = static_cast<std::size_t>(std::max(p_.offset, r->offset) - p_.offset);
        auto end = static_cast<std::size_t>(std::min(p_.offset + p_.size, r->end()) - p_.offset);
        bool changes =
            !std::equal(now.begin() + std::ptrdiff_t(begin), now.begin() + std::ptrdiff_t(end),
                        sample_.bytes.begin() + std::ptrdiff_t(begin));
        (changes ? p_.overwritten : p_.shared).push_back(*r);
    }
    if (p_.overwritten.empty() || request_.force) return {};
    return Refusal{Fault::overlap,
                   io::format("\n%s would overwrite %s; give another offset, or "
                              "--force to overwrite.\n",
                              here().c_str(), described_all(p_.overwritten).c_str())};
}

void Placer::add_regions() {
    p_.regions.push_back({p_.offset, sample_.bytes});
    p_.pointer = formats::hirom_pointer(static_cast<std::uint32_t>(p_.offset));
    game_image::SampleWords words{};
    for (const WordWrite& w : p_.words) words[static_cast<std::size_t>(w.kind)] = w.word.value;
    for (io::Patch& entry :
         game_image::entry_writes(game_image::sample_parts(p_.number), p_.offset, words))
        p_.regions.push_back(std::move(entry));
    std::vector<const MapRegion*> ignore;
    if (const MapRegion* old = map_.sample(p_.number)) ignore.push_back(old);
    p_.room = map_.room_around(p_.offset, p_.size, ignore);
}

io::Expected<Placement> Placer::place() {
    p_.number = request_.number;
    if (map_.image_size < map_.tables_needed())
        return Refusal{
            Fault::image_too_small,
            io::format("\nThe ROM image (%lld bytes) is too small for the music tables: at "
                       "least %lld bytes needed.\n",
                       static_cast<long long>(map_.image_size),
                       static_cast<long long>(map_.tables_needed()))};
    // In this order, so that a refusal names the first thing wrong: the entries, where the
    // data goes, whether it can go there, its loop word, and what it would overwrite.
    using Step = io::Expected<void> (Placer::*)();
    constexpr Step kSteps[] = {&Placer::read_entries,      &Placer::choose_offset,
                               &Placer::check_reach,       &Placer::check_loop,
                               &Placer::check_own_entries, &Placer::check_overlaps};
    for (Step step : kSteps)
        if (auto done = (this->*step)(); !done) return done.refusal();
    add_regions();
    return p_;
}

} // namespace

std::string described_all(const std::vector<formats::MapRegion>& regions) {
    std::size_t named = std::min(regions.size(), formats::kRegionsNamed);
    std::string text;
    for (std::size_t i = 0; i < named; ++i) text += (i == 0 ? "" : ", ") + regions[i].described();
    std::vector<const MapRegion*> rest;
    for (std::size_t i = named; i < regions.size(); ++i) rest.push_back(&regions[i]);
    return rest.empty() ? text : text + " " + formats::more_regions(rest);
}

io::Expected<Placement> place_sample(const Request& request, const formats::ImageMap& map,
                                     io::ImageReader& reader) {
    return Placer(request, map, reader).place();
}

} // namespace sample_rules
