// The clipped reader every program reads a ROM image through: the image's bytes inside it,
// zeros past its end, and a failed or short read inside it a failure, never zeros.
#include "io/image_reader.h"

#include "tests/support/files.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

namespace {

using support::Bytes;

// A 16-byte image 1, 2, ... 16 behind a reader that counts its calls and may fail or stop short.
struct FakeFile {
    Bytes bytes = Bytes(16);
    int calls = 0;
    int error = 0;               // fail every read with this errno
    std::size_t stop_after = 99; // a file that shrank to this size under the reader
    FakeFile() { std::iota(bytes.begin(), bytes.end(), std::uint8_t{1}); }
    io::ImageReader reader() {
        return io::ImageReader(std::int64_t(bytes.size()), [this](std::int64_t offset,
                                                                  std::span<std::uint8_t> out) {
            ++calls;
            EXPECT_GE(offset, 0);
            EXPECT_LE(offset + std::int64_t(out.size()), 16);
            if (error != 0) {
                errno = error;
                return std::optional<std::size_t>();
            }
            std::size_t end = std::min<std::size_t>(std::size_t(offset) + out.size(), stop_after);
            std::size_t n = end > std::size_t(offset) ? end - offset : 0;
            std::copy_n(bytes.begin() + offset, n, out.begin());
            return std::optional<std::size_t>(n);
        });
    }
};

TEST(IoImageReader, ReadsInsideAndZerosOutside) {
    struct Case {
        const char* what;
        std::int64_t offset;
        Bytes expected;
        int calls;
    };
    const Case cases[] = {
        {"inside", 2, {3, 4, 5}, 1},
        {"straddling the end", 14, {15, 16, 0, 0}, 1},
        {"past the end", 20, {0, 0}, 0},
        {"straddling the start", -1, {0, 1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFile file;
        io::ImageReader reader = file.reader();
        Bytes got(c.expected.size(), 0xEE);
        EXPECT_TRUE(reader.read(c.offset, got));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(file.calls, c.calls);
    }
}

TEST(IoImageReader, AFailedOrShortReadInsideIsAFailureNotZeros) {
    FakeFile failing;
    failing.error = EIO;
    io::ImageReader reader = failing.reader();
    Bytes got(4);
    EXPECT_FALSE(reader.read(14, got)); // straddling: the part inside is still read
    EXPECT_EQ(reader.error(), EIO);
    EXPECT_TRUE(reader.read(16, got)); // wholly past the end: nothing to read

    FakeFile shrunk;
    shrunk.stop_after = 10; // the size said 16
    io::ImageReader short_reader = shrunk.reader();
    EXPECT_TRUE(short_reader.read(4, got));
    EXPECT_FALSE(short_reader.read(8, got));
    EXPECT_EQ(short_reader.error(), 0);
    Bytes word(2);
    std::vector<io::ReadRequest> requests = {{0, word}, {12, word}};
    EXPECT_FALSE(short_reader.read_all(requests));
}

// Requests close together share a read, in any order; each gets its own bytes, zeros past the
// end included; one far away gets a read of its own.
TEST(IoImageReader, GathersNearbyRequestsIntoOneRead) {
    Bytes image(3 * io::ImageReader::kGatherSpan);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 7);
    int calls = 0;
    io::ImageReader reader(std::int64_t(image.size()),
                           [&](std::int64_t offset, std::span<std::uint8_t> out) {
                               ++calls;
                               std::copy_n(image.begin() + offset, out.size(), out.begin());
                               return std::optional<std::size_t>(out.size());
                           });
    std::int64_t end = std::int64_t(image.size());
    std::int64_t far = end - 100; // a gather span and more from the first three
    std::int64_t offsets[] = {900, 10, 500, far, end - 1, end + 5};
    std::vector<Bytes> got(std::size(offsets), Bytes(3, 0xEE));
    std::vector<io::ReadRequest> requests;
    for (std::size_t i = 0; i < got.size(); ++i) requests.push_back({offsets[i], got[i]});
    ASSERT_TRUE(reader.read_all(requests));
    EXPECT_EQ(calls, 2);
    for (std::size_t i = 0; i < got.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            std::int64_t at = offsets[i] + std::int64_t(k);
            EXPECT_EQ(got[i][k], at < end ? image[std::size_t(at)] : 0) << at;
        }
}

// Over a real file through its descriptor: the file's own bytes, and its size as the end.
TEST(IoImageReader, ReadsAnOpenFileThroughItsDescriptor) {
    support::TempDir dir;
    Bytes bytes = support::pattern(100, 5);
    support::write_bytes(dir.path() / "rom.bin", bytes);
    io::File file = io::File::open((dir.path() / "rom.bin").string(), "rb");
    auto reader = io::ImageReader::of(file);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->size(), 100);
    Bytes got(4);
    ASSERT_TRUE(reader->read(98, got));
    EXPECT_EQ(got, (Bytes{bytes[98], bytes[99], 0, 0}));
}

} // namespace
