// The sample writer's checks on any BRR file and any words, offsets and sample numbers, over a
// small image of the game layout held in memory: a sample file it accepts is well formed, and
// a placement it accepts changes nothing of the map that it does not name (under --force) and
// leaves the pointer, the words and the data where the extractor finds them. One input in
// eight also goes through the whole program on real files: its status is the one the
// in-memory run predicts, a refused run leaves the image byte for byte as it was, and an
// accepted one leaves exactly the predicted image.
//
// Input: flags (2 bytes), sample number, offset (3), loop, pitch and ADSR words (2 each), the
// chosen sample's old pointer (3), then the BRR file.
#include "fuzz/fuzz_support.h"

#include "game_image/sample_parts.h"
#include "sample_rules/placement.h"
#include "sample_rules/sample_file.h"
#include "samplewright/samplewright.h"
#include "tests/support/rom_image.h"

#include "formats/brr.h"
#include "formats/bytes.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace sw = samplewright;
namespace rules = sample_rules;

constexpr std::size_t kHeaderSize = 15;
constexpr std::size_t kImageSize = 0x80000;
constexpr std::uint32_t kNearTables = 0x70A00; // offsets from here reach tables and items
constexpr std::uint32_t kNearSpan = 0x12000;

enum Flag : unsigned {
    kSame = 1 << 0,
    kForce = 1 << 1,
    kLoopOption = 1 << 2,
    kPitchOption = 1 << 3,
    kAdsrOption = 1 << 4,
    kLoopFile = 1 << 5,    // the loop word in NEW.brr.loop (when not an option)
    kRawOffset = 1 << 6,   // the offset as given, else near the tables
    kOldPointer = 1 << 7,  // the chosen sample's pointer from the input
    kWholeRunMask = 7 << 8 // all clear: the whole program too
};

Bytes block_file(std::size_t blocks, std::uint8_t last_flags, std::uint8_t seed) {
    Bytes body = support::pattern(blocks * formats::kBrrBlockSize, seed);
    for (std::size_t k = 0; k < blocks; ++k) body[k * formats::kBrrBlockSize] = 0x90;
    body[(blocks - 1) * formats::kBrrBlockSize] |= last_flags;
    return support::length_prefixed(body);
}

// Two songs and a few samples: plain, looping, two sharing one place; the rest without data.
support::RomImage base_image() {
    support::RomImage rom(kImageSize);
    rom.song_count(2)
        .song(0, 0x7B000, support::length_prefixed(0x40, support::pattern(0x3E, 1)))
        .song(1, 0x7B100, support::length_prefixed(0x20, support::pattern(0x1E, 2)))
        .sample(0, 0x7A000, block_file(3, formats::kBrrEndFlag, 3))
        .sample(1, 0x7A100, block_file(4, formats::kBrrEndFlag | formats::kBrrLoopFlag, 4))
        .sample(2, 0x7A100, block_file(4, formats::kBrrEndFlag | formats::kBrrLoopFlag, 4))
        .sample(3, 0x7A200, block_file(1, formats::kBrrEndFlag, 5))
        .sample_loop(1, 18)
        .sample_loop(2, 9);
    return rom;
}

struct Input {
    unsigned flags = 0;
    int number = 0; // as given: 0 to 63
    std::uint32_t offset = 0;
    std::uint16_t loop = 0, pitch = 0, adsr = 0;
    std::uint32_t old_pointer = 0;
    Bytes file;
};

Input parse(const std::uint8_t* data, std::size_t size) {
    Input in;
    if (size < kHeaderSize) return in;
    in.flags = formats::load_u16le(data);
    in.number = data[2] % 64;
    std::uint32_t offset = formats::load_u24le(data + 3);
    in.offset = in.flags & kRawOffset ? offset : kNearTables + offset % kNearSpan;
    in.loop = formats::load_u16le(data + 6);
    in.pitch = formats::load_u16le(data + 8);
    in.adsr = formats::load_u16le(data + 10);
    in.old_pointer = formats::load_u24le(data + 12);
    in.file.assign(data + kHeaderSize, data + size);
    return in;
}

std::optional<std::size_t> read_from(const Bytes& image, std::int64_t offset,
                                     std::span<std::uint8_t> bytes) {
    FUZZ_CHECK(offset >= 0 && offset + std::int64_t(bytes.size()) <= std::int64_t(image.size()));
    std::copy_n(image.begin() + offset, bytes.size(), bytes.begin());
    return bytes.size();
}

void check_sample_file(const rules::SampleFile& sample) {
    FUZZ_CHECK(sample.bytes.size() == formats::kBrrPrefixSize + sample.length());
    FUZZ_CHECK(formats::load_u16le(sample.bytes.data()) == sample.length());
    FUZZ_CHECK(sample.blocks > 0 && sample.length() == sample.blocks * formats::kBrrBlockSize);
    for (std::size_t k = 0; k < sample.blocks; ++k) {
        bool end = sample.bytes[formats::kBrrPrefixSize + k * formats::kBrrBlockSize] &
                   formats::kBrrEndFlag;
        FUZZ_CHECK(end == (k + 1 == sample.blocks));
    }
}

rules::GivenWords given_words(const Input& in) {
    rules::GivenWords words;
    auto option = [](std::uint16_t value, const char* name) {
        return rules::Word{value, rules::WordSource::option, name};
    };
    if (in.flags & kLoopOption)
        words[0] = option(in.loop, "--loop");
    else if (in.flags & kLoopFile)
        words[0] = rules::Word{in.loop, rules::WordSource::file, "new.brr.loop"};
    if (in.flags & kPitchOption) words[1] = option(in.pitch, "--pitch");
    if (in.flags & kAdsrOption) words[2] = option(in.adsr, "--adsr");
    return words;
}

bool same_region(const formats::MapRegion& a, const formats::MapRegion& b) {
    return a.kind == b.kind && a.number == b.number;
}

// The accepted placement, applied to the image: what it promises.
Bytes check_placement(const rules::Placement& p, const rules::Request& request,
                      const formats::ImageMap& before, const Bytes& image) {
    FUZZ_CHECK(p.offset >= 1 && p.offset + p.size <= 0x400000);
    FUZZ_CHECK(p.offset + p.size <= std::int64_t(image.size()));
    FUZZ_CHECK(request.force || p.overwritten.empty());
    if (p.same) FUZZ_CHECK(p.old_place && p.offset == p.old_place->offset);
    if (p.same) FUZZ_CHECK(p.size <= p.old_place->size);
    std::uint16_t loop = p.words[0].word.value;
    if (request.sample.loops)
        FUZZ_CHECK(loop % formats::kBrrBlockSize == 0 && loop < request.sample.length());
    Bytes after = image;
    for (const auto& r : p.regions)
        std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + r.offset);
    formats::ImageMap map = formats::map_image(after);
    const formats::MapRegion* placed = map.sample(request.number);
    FUZZ_CHECK(placed != nullptr && placed->offset == p.offset && placed->size == p.size);
    FUZZ_CHECK(std::equal(request.sample.bytes.begin(), request.sample.bytes.end(),
                          after.begin() + p.offset));
    for (const auto& w : p.words) FUZZ_CHECK(formats::load_u16le(&after[w.entry]) == w.word.value);
    // Songs and other samples keep their bytes unless named as overwritten. (An item that
    // lies over the sample tables themselves, as a broken image may have one, is left out:
    // the entries are the tables' to write.)
    auto over_entries = [&](const formats::MapRegion& r) {
        return std::any_of(p.regions.begin() + 1, p.regions.end(), [&](const auto& e) {
            return e.offset < r.end() && r.offset < e.offset + std::int64_t(e.bytes.size());
        });
    };
    for (const auto& r : before.regions) {
        if (r.kind == formats::RegionKind::table || over_entries(r) ||
            (r.kind == formats::RegionKind::sample && r.number == request.number))
            continue;
        bool named = std::any_of(p.overwritten.begin(), p.overwritten.end(),
                                 [&](const auto& o) { return same_region(o, r); });
        if (named || r.end() > std::int64_t(image.size())) continue;
        FUZZ_CHECK(std::equal(image.begin() + r.offset, image.begin() + r.end(),
                              after.begin() + r.offset));
    }
    return after;
}

// The whole program on the same image and file; its status and the image after it.
void check_whole_run(const Input& in, const Bytes& image, const std::optional<Bytes>& expected) {
    fuzz::write_file("game.rom", image);
    fuzz::write_file("new.brr", in.file);
    std::error_code ignored;
    std::filesystem::remove("new.brr.loop", ignored);
    if (!(in.flags & kLoopOption) && (in.flags & kLoopFile)) {
        Bytes word(2);
        formats::store_u16le(word.data(), in.loop);
        fuzz::write_file("new.brr.loop", word);
    }
    std::vector<std::string> args = {
        "-r",     "game.rom",
        "-s",     std::to_string(in.number),
        "-o",     in.flags & kSame ? "same" : std::to_string(in.offset),
        "new.brr"};
    if (in.flags & kForce) args.push_back("--force");
    if (in.flags & kLoopOption) args.insert(args.end(), {"--loop", std::to_string(in.loop)});
    if (in.flags & kPitchOption) args.insert(args.end(), {"--pitch", std::to_string(in.pitch)});
    if (in.flags & kAdsrOption) args.insert(args.end(), {"--adsr", std::to_string(in.adsr)});
    fuzz::NullStream out, err;
    int status = sw::run(args, out, err);
    FUZZ_CHECK((status == 0) == expected.has_value());
    FUZZ_CHECK(fuzz::read_file("game.rom") == (expected ? *expected : image));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) return 0;
    static const Bytes base = base_image().bytes();
    Input in = parse(data, size);
    bool valid_number = in.number >= rules::kFirstSample && in.number <= rules::kLastSample;
    Bytes image = base;
    if ((in.flags & kOldPointer) && valid_number)
        formats::store_u24le(&image[std::size_t(game_image::sample_parts(in.number).pointer_entry)],
                             in.old_pointer);

    std::optional<Bytes> expected;
    auto checked = rules::check_sample_file("new.brr", in.file);
    if (checked && valid_number) {
        const rules::SampleFile* sample = &*checked;
        check_sample_file(*sample);
        std::optional<std::uint32_t> offset;
        if (!(in.flags & kSame)) offset = in.offset;
        rules::Request request{
            in.number, offset, *sample, given_words(in), (in.flags & kForce) != 0, false, {}, {}};
        formats::ImageMap map = formats::map_image(image);
        io::ImageReader read(std::int64_t(image.size()),
                             [&image](std::int64_t at, std::span<std::uint8_t> bytes) {
                                 return read_from(image, at, bytes);
                             });
        auto placed = rules::place_sample(request, map, read);
        if (placed) expected = check_placement(*placed, request, map, image);
    }
    if ((in.flags & kWholeRunMask) == 0) check_whole_run(in, image, expected);
    return 0;
}
