// The ROM extractor on small images built around the fixed table region: the image is zero up
// to the song count byte, then the fuzz input, and it ends where the input ends. So the input
// is the count, the sample tables, the song tables and whatever songs and samples the
// pointers find in it; a short input ends the image inside the tables, and the image is then
// refused. The real program runs
// on the image in a private directory, and every file it writes is compared with what an
// independent reading of the image says it must hold: nothing lost, nothing invented.
#include "fuzz/fuzz_support.h"

#include "romsifter/romsifter.h"
#include "tests/support/rom_image.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace layout = support::rom_layout;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHiRomBase = 0xC00000;
constexpr int kPointerSize = 3;
constexpr int kLengthSize = 2;

// The image as the extractor may see it: bytes past its end read as zero.
class Image {
  public:
    Image(const std::uint8_t* data, std::size_t size) : bytes_(layout::kSongCount, 0) {
        bytes_.insert(bytes_.end(), data, data + size);
    }
    const Bytes& bytes() const { return bytes_; }
    std::uint8_t at(std::uint64_t offset) const {
        return offset < bytes_.size() ? bytes_[offset] : 0;
    }
    Bytes slice(std::uint64_t offset, std::uint64_t size) const {
        Bytes out(size);
        for (std::uint64_t i = 0; i < size; ++i) out[i] = at(offset + i);
        return out;
    }
    std::uint32_t word(std::uint64_t offset) const { return at(offset) | at(offset + 1) << 8; }
    // A 24-bit entry; addresses above the HiROM base map back onto the file.
    std::uint64_t item_offset(std::uint64_t entry) const {
        std::uint32_t v = word(entry) | std::uint32_t(at(entry + 2)) << 16;
        return v > kHiRomBase ? v - kHiRomBase : v;
    }
    // The length word and as many bytes as it says.
    Bytes item(std::uint64_t entry) const {
        std::uint64_t offset = item_offset(entry);
        return slice(offset, kLengthSize + word(offset));
    }

  private:
    Bytes bytes_;
};

std::string name(const char* directory, unsigned number, const char* suffix) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%02X%s", directory, number, suffix);
    return text;
}

struct Table {
    std::uint32_t offset;
    int entry_size;
    const char* suffix;
};

void check_songs(const Image& image, int count) {
    const Table tables[] = {
        {layout::kInstruments, 32, ".instrument"},
        {layout::kDrumSets, 36, ".drum"},
        {layout::kVolumes, 2, ".volume"},
    };
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(fuzz::read_file(name("out/spc/", i, "")) ==
                   image.item(layout::kSpcPointers + kPointerSize * i));
        for (const auto& t : tables)
            FUZZ_CHECK(fuzz::read_file(name("out/spc/", i, t.suffix)) ==
                       image.slice(t.offset + t.entry_size * i, t.entry_size));
    }
}

void check_samples(const Image& image) {
    const Table tables[] = {
        {layout::kSampleLoops, 2, ".loop"},
        {layout::kSamplePitch, 2, ".pitch"},
        {layout::kSampleAdsr, 2, ".ADSR"},
    };
    for (int j = 0; j < layout::kSampleCount; ++j) {
        FUZZ_CHECK(fuzz::read_file(name("out/sample/", j + 1, "")) ==
                   image.item(layout::kSamplePointers + kPointerSize * j));
        for (const auto& t : tables)
            FUZZ_CHECK(fuzz::read_file(name("out/sample/", j + 1, t.suffix)) ==
                       image.slice(t.offset + t.entry_size * j, t.entry_size));
    }
}

std::size_t files_in(const fs::path& dir) {
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    return files;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Image image(data, size);
    fuzz::write_file("rom.bin", image.bytes());
    fuzz::empty_directory("out/spc");
    fuzz::empty_directory("out/sample");
    fuzz::NullStream out;
    const std::string args[] = {"rom.bin"};
    int count = image.at(layout::kSongCount);
    // An image that cannot hold the tables it is read from is refused with nothing written.
    std::size_t needed = image.bytes().size() < layout::kSpcPointers
                             ? layout::kSpcPointers
                             : layout::kVolumes + 2 * std::size_t(count);
    if (image.bytes().size() < needed) {
        FUZZ_CHECK(romsifter::run(args, out) == -1);
        FUZZ_CHECK(files_in("out/spc") == 0 && files_in("out/sample") == 0);
        return 0;
    }
    FUZZ_CHECK(romsifter::run(args, out) == 0);
    // Four files per song and per sample, and no others.
    FUZZ_CHECK(files_in("out/spc") == 4u * unsigned(count));
    FUZZ_CHECK(files_in("out/sample") == 4u * layout::kSampleCount);
    check_songs(image, count);
    check_samples(image);
    return 0;
}
