// The image map on small images built around the fixed table region: zero up to the song
// count byte, then the fuzz input, ending where the input ends; the pointers in it lead
// anywhere in 16 MiB. The map must never read outside the image, and what it says must agree
// with a plain reading: every counted song and every sample with a pointer on it, each item
// that runs past the end named, the unused stretches clear of every region, and the room
// around an offset clear of every region but the ones it was asked to ignore.
#include "fuzz/fuzz_support.h"

#include "formats/image_map.h"
#include "tests/support/rom_image.h"

#include <algorithm>
#include <vector>

namespace {

namespace layout = support::rom_layout;
using Bytes = std::vector<std::uint8_t>;
using formats::MapRegion;
using formats::ProblemKind;
using formats::RegionKind;

bool overlaps(const MapRegion& r, std::int64_t offset, std::int64_t size) {
    return r.offset < offset + size && offset < r.end();
}

std::size_t count_of(const formats::ImageMap& map, RegionKind kind) {
    return std::size_t(std::count_if(map.regions.begin(), map.regions.end(),
                                     [&](const MapRegion& r) { return r.kind == kind; }));
}

void check_regions(const formats::ImageMap& map, const Bytes& image) {
    auto entry = [&](std::uint32_t table, int i) {
        std::uint32_t v = 0;
        for (int k = 0; k < 3; ++k) {
            std::size_t at = table + 3 * std::size_t(i) + std::size_t(k);
            v |= std::uint32_t(at < image.size() ? image[at] : 0) << (8 * k);
        }
        return v;
    };
    std::size_t songs = 0, samples = 0, past_end = 0;
    for (int i = 0; map.song_count && i < *map.song_count; ++i)
        songs += entry(layout::kSpcPointers, i) != 0;
    for (int j = 0; map.song_count && j < layout::kSampleCount; ++j)
        samples += entry(layout::kSamplePointers, j) != 0;
    FUZZ_CHECK(count_of(map, RegionKind::song) == songs);
    FUZZ_CHECK(count_of(map, RegionKind::sample) == samples);
    for (const MapRegion& r : map.regions) {
        FUZZ_CHECK(r.size > 0 && r.offset >= 0);
        past_end += r.kind != RegionKind::table && r.end() > map.image_size;
    }
    FUZZ_CHECK(
        std::size_t(std::count_if(map.problems.begin(), map.problems.end(), [](const auto& p) {
            return p.kind == ProblemKind::past_end;
        })) == past_end);
}

void check_stretches(const formats::ImageMap& map, std::int64_t probe, std::int64_t size) {
    std::int64_t last_end = 0;
    for (const formats::Stretch& u : map.unused()) {
        FUZZ_CHECK(u.size > 0 && u.offset >= last_end && u.offset + u.size <= map.image_size);
        for (const MapRegion& r : map.regions) FUZZ_CHECK(!overlaps(r, u.offset, u.size));
        last_end = u.offset + u.size;
    }
    std::vector<const MapRegion*> found = map.overlapping(probe, size);
    for (const MapRegion& r : map.regions)
        FUZZ_CHECK(overlaps(r, probe, size) ==
                   (std::find(found.begin(), found.end(), &r) != found.end()));
    const MapRegion* ignored = map.song(0);
    std::vector<const MapRegion*> ignore{ignored};
    if (auto room = map.room_around(probe, size, ignore)) {
        FUZZ_CHECK(room->offset <= probe && probe + size <= room->offset + room->size);
        FUZZ_CHECK(room->offset + room->size <= map.image_size);
        for (const MapRegion& r : map.regions)
            FUZZ_CHECK(&r == ignored || !overlaps(r, room->offset, room->size));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // The first four bytes choose a stretch to ask about; the rest follows the count byte.
    std::int64_t probe = std::int64_t(data[0] | data[1] << 8 | data[2] << 16);
    std::int64_t probe_size = 1 + data[3];
    Bytes image(layout::kSongCount, 0);
    image.insert(image.end(), data + 4, data + size);
    auto image_size = std::int64_t(image.size());

    io::ImageReader reader(image_size, [&](std::int64_t offset, std::span<std::uint8_t> bytes) {
        FUZZ_CHECK(offset >= 0 && offset + std::int64_t(bytes.size()) <= image_size);
        std::copy_n(image.begin() + offset, bytes.size(), bytes.begin());
        return std::optional<std::size_t>(bytes.size());
    });
    auto map = formats::map_image(reader);
    FUZZ_CHECK(map.has_value());
    check_regions(*map, image);
    check_stretches(*map, probe % (image_size + 16), probe_size);
    // The in-memory form maps the same.
    formats::ImageMap same = formats::map_image(image);
    FUZZ_CHECK(same.regions.size() == map->regions.size() &&
               same.problems.size() == map->problems.size());
    return 0;
}
