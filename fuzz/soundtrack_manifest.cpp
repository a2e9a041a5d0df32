// Any manifest text, read and built against a small image of the game layout whose songs and
// samples lie beside it as files (songs/00.mml, songs/long.mml, samples/01.brr, ...). A text
// that reads goes through the build's steps in memory; a plan it accepts writes only where
// the manifest points: the declared free ranges, the places its items hold now, their table
// entries and words. No two items land on each other, no song or sample the manifest leaves
// out loses a byte, and the map of the result finds every item where the plan put it. The
// whole program then runs with -n: its status is the one the steps predict and the image is
// untouched. One text in eight also runs the real build, which must leave exactly the
// predicted image (or, refused, the image as it was).
#include "fuzz/fuzz_support.h"

#include "game_image/image_music.h"
#include "soundtrack/build_inputs.h"
#include "soundtrack/items.h"
#include "soundtrack/manifest.h"
#include "soundtrack/plan.h"
#include "soundtrack/soundtrack.h"
#include "tests/support/rom_image.h"

#include "formats/brr.h"
#include "formats/image_map.h"
#include "score/compiler.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace st = soundtrack;

constexpr std::size_t kImageSize = 0x80000;
constexpr const char* kManifest = "soundtrack.toml";
constexpr const char* kImage = "game.rom";
constexpr std::size_t kWholeBuildOneIn = 8;

Bytes compiled(const std::string& score) {
    std::ostringstream messages;
    score::Compiler c(messages, score);
    c.quiet = true;
    FUZZ_CHECK(score::compile_song(c) == 0);
    return score::take_song(std::move(c)).block;
}

Bytes brr(std::size_t blocks, std::uint8_t seed) {
    Bytes body = support::pattern(blocks * formats::kBrrBlockSize, seed);
    for (std::size_t k = 0; k < blocks; ++k) body[k * formats::kBrrBlockSize] = 0xB0;
    body[(blocks - 1) * formats::kBrrBlockSize] |= formats::kBrrEndFlag;
    return support::length_prefixed(body);
}

const char* const kScores[] = {"#WAVE 33,2;\nt120 @33 c8 d8 e4 ;\n;",
                               "#WAVE 32,1;\nt90 @32 o4 c4 e4 g4 ;\n;"};
const char* const kLongScore = "#WAVE 33,2;\nt120 @33 [4 c8 d8 e4 f4 g4 a4 b4 ] ;\nc2 ;\n;";

// Two songs; samples 01 and 04 alone, 02 and 03 sharing one place; zeros from 0x7C000 on for
// the manifests to declare free. The scores and sample files lie beside the image.
Bytes make_files() {
    support::RomImage rom(kImageSize);
    rom.song_count(2)
        .song(0, 0x7B000, compiled(kScores[0]))
        .song(1, 0x7B100, compiled(kScores[1]))
        .sample(0, 0x7A000, brr(3, 1))
        .sample(1, 0x7A100, brr(4, 2))
        .sample(2, 0x7A100, brr(4, 2))
        .sample(3, 0x7A200, brr(1, 3));
    std::filesystem::create_directories("songs");
    std::filesystem::create_directories("samples");
    for (int i = 0; i < 2; ++i)
        fuzz::write_file("songs/0" + std::to_string(i) + ".mml",
                         Bytes(kScores[i], kScores[i] + std::strlen(kScores[i])));
    fuzz::write_file("songs/long.mml", Bytes(kLongScore, kLongScore + std::strlen(kLongScore)));
    fuzz::write_file("samples/01.brr", brr(3, 1));
    fuzz::write_file("samples/02.brr", brr(4, 2));
    fuzz::write_file("samples/long.brr", brr(40, 4));
    fuzz::write_file(kImage, rom.bytes());
    return rom.bytes();
}

// The places the manifest names: its free ranges, and each item's old place, table entry and
// words.
std::vector<formats::ImageSpan> named_places(const std::vector<formats::FreeRange>& free,
                                             const std::vector<st::Item>& items) {
    std::vector<formats::ImageSpan> places;
    for (const formats::FreeRange& range : free)
        places.push_back({range.first, range.last + 1 - range.first});
    for (const st::Item& item : items) {
        if (item.now) places.push_back(*item.now);
        places.push_back({item.pointer_entry, formats::kPointerSize});
        for (const io::Patch& word : item.words)
            places.push_back({word.offset, std::int64_t(word.bytes.size())});
    }
    return places;
}

// Every byte of the write lies in a named place; the build joins adjacent entries and words
// into one write, which then spans several.
bool in_named_places(const io::Patch& patch, const std::vector<formats::ImageSpan>& places) {
    std::int64_t at = patch.offset, end = patch.offset + std::int64_t(patch.bytes.size());
    while (at < end) {
        auto holds = std::find_if(places.begin(), places.end(), [&](const formats::ImageSpan& p) {
            return p.offset <= at && at < p.end();
        });
        if (holds == places.end()) return false;
        at = holds->end();
    }
    return true;
}

bool is_named(const formats::MapRegion& region, const std::vector<st::Item>& items) {
    return std::any_of(items.begin(), items.end(),
                       [&](const st::Item& item) { return item.name == region.name(); });
}

// The accepted plan, applied to the image as the build writes it (the items' bytes are moved
// into the writes): what it promises.
Bytes check_plan(const st::Plan& plan, std::vector<st::Item>& items,
                 const formats::ImageMap& before, const Bytes& image) {
    std::vector<formats::ImageSpan> places = named_places(plan.free, items);
    std::vector<io::Patch> writes = st::take_writes(plan, items);
    Bytes after = image;
    for (const io::Patch& write : writes) {
        FUZZ_CHECK(in_named_places(write, places));
        std::copy(write.bytes.begin(), write.bytes.end(), after.begin() + write.offset);
    }
    const auto& placed = plan.placement.placed;
    FUZZ_CHECK(placed.size() == items.size());
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            FUZZ_CHECK(placed[i].offset + placed[i].size <= placed[j].offset ||
                       placed[j].offset + placed[j].size <= placed[i].offset);
    for (const formats::MapRegion& region : before.regions) {
        if (region.kind == formats::RegionKind::table || is_named(region, items)) continue;
        FUZZ_CHECK(std::equal(image.begin() + region.offset, image.begin() + region.end(),
                              after.begin() + region.offset));
    }
    formats::ImageMap map = formats::map_image(after);
    for (const formats::Placed& p : placed) {
        auto found = std::find_if(map.regions.begin(), map.regions.end(),
                                  [&](const formats::MapRegion& r) { return r.name() == p.name; });
        FUZZ_CHECK(found != map.regions.end() && found->offset == p.offset);
    }
    return after;
}

// The build's steps in memory; the image it would write, or none when it refuses.
std::optional<Bytes> predicted(const st::Manifest& manifest, const Bytes& image) {
    io::ImageReader reader = io::ImageReader::over(image);
    auto map = game_image::game_map(reader, kImage);
    FUZZ_CHECK(bool(map));
    auto items = st::make_items(manifest, *map);
    if (!items) return std::nullopt;
    auto plan = st::plan_build(manifest, kManifest, *items, *map, {&reader, nullptr});
    if (!plan) return std::nullopt;
    return check_plan(*plan, *items, *map, image);
}

void check_whole_run(bool dry_run, const Bytes& image, const std::optional<Bytes>& expected) {
    std::vector<std::string> args = {"build", kManifest, "-r", kImage};
    if (dry_run) args.push_back("-n");
    fuzz::NullStream out, err;
    int status = st::run(args, out, err);
    FUZZ_CHECK((status == 0) == expected.has_value());
    Bytes now = fuzz::read_file(kImage);
    FUZZ_CHECK(now == (expected && !dry_run ? *expected : image));
    if (now != image) fuzz::write_file(kImage, image);
    // Each text is built as if for the first time: no ledger of an earlier one.
    std::filesystem::remove("soundtrack.ledger");
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().starts_with("soundtrack.undo-"))
            std::filesystem::remove(entry.path());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Bytes image = make_files();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::write_file(kManifest, data, size); // a manifest may name itself as a score
    // What the build reads first, as it reads it: a manifest refused there is never planned.
    auto manifest = st::read_checked_manifest(kManifest);
    if (!manifest) return 0;
    std::optional<Bytes> expected = predicted(*manifest, image);
    check_whole_run(true, image, expected);
    if (std::hash<std::string_view>{}(text) % kWholeBuildOneIn == 0)
        check_whole_run(false, image, expected);
    return 0;
}
