/*
 * Walks the regions of an image's map and turns each song and sample region into a value holding
 * its bytes and table words. The reads go through one Reading, which remembers a failure, so the
 * walk has no error handling of its own and the outcome is asked for once at the end. game_map
 * comes first: it refuses an image that cannot hold the game's tables before any entry is read.
 */
#include "game_image/image_music.h"

#include "formats/bytes.h"
#include "formats/game_layout.h"
#include "io/text_format.h"

namespace game_image {

namespace {

using formats::GameTable;

// Keeps references to the reader and the path, so both must outlive it.
class Reading {
  public:
    Reading(io::ImageReader& reader, const std::string& path) : reader_(reader), path_(path) {}

    std::vector<std::uint8_t> bytes(std::int64_t offset, std::int64_t size) {
        // The buffer has its full size even after a failure, zero-filled if nothing was read, so
        // word() can always load two bytes from it.
        std::vector<std::uint8_t> held(static_cast<std::size_t>(size));
        // Once a read has failed no other is tried, so the reader's error stays that of the first
        // failure.
        if (!failed_ && !reader_.read(offset, held)) failed_ = true;
        return held;
    }
    std::uint16_t word(GameTable table, int entry) {
        auto held = bytes(formats::game_entry_offset(table, entry), formats::kGameWordSize);
        return formats::load_u16le(held.data());
    }
    io::Expected<void> outcome() const {
        if (!failed_) return {};
        return io::refusal(
            io::Cause::unreadable,
            io::format("soundtrack: cannot read the ROM image '%s'\n", path_.c_str()), path_,
            reader_.error(), io::Stream::err);
    }

  private:
    io::ImageReader& reader_;
    const std::string& path_;
    bool failed_ = false;
};

ImageSong read_song(Reading& r, const formats::MapRegion& region) {
    ImageSong song{
        region.number, region.offset, r.bytes(region.offset, region.length_word), {}, {}, 0};
    song.instrument = r.bytes(formats::game_entry_offset(GameTable::instruments, region.number),
                              formats::kInstrumentRecordSize);
    song.drum = r.bytes(formats::game_entry_offset(GameTable::drum_sets, region.number),
                        formats::kDrumRecordSize);
    song.volume = r.word(GameTable::volumes, region.number);
    return song;
}

ImageSample read_sample(Reading& r, const formats::MapRegion& region) {
    // Samples count from 1 and table entries from 0: sample 1 has entry 0.
    int entry = region.number - 1;
    return {region.number,
            region.offset,
            r.bytes(region.offset, region.size),
            r.word(GameTable::sample_loops, entry),
            r.word(GameTable::sample_pitch, entry),
            r.word(GameTable::sample_adsr, entry)};
}

} // namespace

io::Expected<formats::ImageMap> game_map(io::ImageReader& reader, const std::string& path) {
    auto map = formats::map_image(reader);
    if (!map)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot read the ROM image '%s'\n", path.c_str()),
                           path, reader.error(), io::Stream::err);
    if (!map->song_count || map->image_size < map->tables_needed())
        return io::refusal(io::Cause::bad_input,
                           io::format("soundtrack: '%s' is too small to hold the game's music "
                                      "tables (%lld bytes)\n",
                                      path.c_str(), static_cast<long long>(map->image_size)),
                           io::Stream::err);
    return std::move(*map);
}

io::Expected<ImageMusic> read_music(io::ImageReader& reader, const formats::ImageMap& map,
                                    const std::string& path) {
    Reading r(reader, path);
    ImageMusic music;
    // Regions of other kinds, such as the tables, are passed over.
    for (const formats::MapRegion& region : map.regions) {
        if (region.kind == formats::RegionKind::song) music.songs.push_back(read_song(r, region));
        if (region.kind == formats::RegionKind::sample)
            music.samples.push_back(read_sample(r, region));
    }
    // What was gathered after a failed read is only filler, so the whole result is dropped.
    if (auto read = r.outcome(); !read) return read.refusal();
    return music;
}

} // namespace game_image
