// Where a sample goes and what that does to the image: every check against the image's map
// and the sample's words, and the regions of the one update. Reads the image only through an
// io::ImageReader, so that it runs as well on an image in memory.
#pragma once

#include "sample_rules/fault.h"
#include "sample_rules/sample_file.h"
#include "sample_rules/words.h"

#include "formats/image_map.h"
#include "formats/placement.h"
#include "io/image_reader.h"
#include "io/output_file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace sample_rules {

inline constexpr int kFirstSample = 1;
inline constexpr int kLastSample = formats::kGameSampleCount;

struct Request {
    int number = kFirstSample;           // 1 to 62
    std::optional<std::uint32_t> offset; // none: where the sample is now (-o same)
    SampleFile sample;
    GivenWords words; // from options and files beside; the rest are kept from the image
    bool force = false;
    bool auto_offset = false;             // no offset: kept in its place or put into `free`
    std::vector<formats::FreeRange> free; // the space -o auto may move the sample into
    std::string number_typed;             // -s as the user wrote it, for messages
};

struct WordWrite {
    WordKind kind;
    std::int64_t entry; // file offset of the table entry
    Word word;
    std::uint16_t was;
};

struct Placement {
    int number = kFirstSample;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::int64_t pointer_entry = 0;
    std::uint32_t pointer = 0;
    std::uint32_t old_pointer = 0;
    std::array<WordWrite, kWordKinds> words{};
    std::optional<formats::MapRegion> old_place; // the sample's region before, when it has one
    bool same = false;                           // written into its old place
    std::optional<formats::Stretch> room;        // the unused stretch it lies in, if it does
    std::vector<formats::MapRegion> overwritten; // regions it changes, under --force
    std::vector<formats::MapRegion> shared;      // regions it overlaps and leaves as they are
    std::vector<io::Patch> regions;              // the update: data, pointer, the three words
};

io::Expected<Placement> place_sample(const Request& request, const formats::ImageMap& map,
                                     io::ImageReader& reader);

// "sample 06 at 0x7A000-0x7A00A, song 01 at 0x90000-0x9010A".
std::string described_all(const std::vector<formats::MapRegion>& regions);

} // namespace sample_rules
