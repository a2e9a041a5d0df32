#include "formats/patch.h"
#include "tests/support/patch_apply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// i * 7 alone would repeat every 256 bytes; adding i >> 8 shifts each further page by one, so byte
// 0 is 0 and byte 256 is 1. The pattern as a whole repeats after 65,536 bytes.
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

struct PatchCase {
    std::string name;
    Bytes source;
    Bytes target;
};

std::vector<PatchCase> patch_cases() {
    const Bytes base = counting(0x30000);
    std::vector<PatchCase> cases;
    cases.push_back({"unchanged", base, base});
    // Every edit starts from a fresh copy of the base, so the cases do not build on each other.
    auto edited = [&](std::string name, auto edit) {
        Bytes target = base;
        edit(target);
        cases.push_back({std::move(name), base, std::move(target)});
    };
    edited("first byte", [](Bytes& t) { t[0] ^= 0xFF; });
    edited("last byte", [](Bytes& t) { t.back() ^= 1; });
    edited("two stretches", [](Bytes& t) {
        for (int i = 0x100; i < 0x180; ++i) t[i] = 0;
        for (int i = 0x2F000; i < 0x2F001; ++i) t[i] = 0xAA;
    });
    // An IPS record's size field has 16 bits, at most 65,535, so 70,000 bytes need more than one
    // record. Inverting changes every byte, which leaves no equal byte where the stretch could be
    // split.
    edited("longer than a record", [](Bytes& t) {
        for (int i = 0x1000; i < 0x1000 + 70000; ++i) t[i] = static_cast<std::uint8_t>(~t[i]);
    });
    edited("grown", [](Bytes& t) { t.insert(t.end(), 300, 0); });
    edited("shrunk", [](Bytes& t) { t.resize(t.size() - 5000); });
    cases.push_back({"from nothing", {}, counting(40)});
    return cases;
}

TEST(Patch, BothFormatsTurnTheSourceIntoTheTarget) {
    for (const PatchCase& c : patch_cases()) {
        const auto bps = test_support::apply_bps(formats::make_bps(c.source, c.target), c.source);
        ASSERT_TRUE(bps) << c.name;
        EXPECT_TRUE(*bps == c.target) << c.name;
        const formats::IpsPatch ips = formats::make_ips(c.source, c.target);
        ASSERT_EQ(ips.status, formats::IpsStatus::ok) << c.name;
        const auto patched = test_support::apply_ips(ips.bytes, c.source);
        ASSERT_TRUE(patched) << c.name;
        EXPECT_TRUE(*patched == c.target) << c.name;
    }
}

TEST(Patch, UnchangedImageGivesPatchesWithNoChanges) {
    const Bytes image = counting(1000);
    EXPECT_EQ(formats::make_ips(image, image).bytes,
              (Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}));
    // Header, three numbers, a single source read of 1000 bytes (two bytes), three CRCs.
    EXPECT_EQ(formats::make_bps(image, image).size(), 4u + 2 + 2 + 1 + 2 + 12);
}

TEST(PatchBps, EmptyPatchBytesAndChecksums) {
    const Bytes target{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const Bytes patch = formats::make_bps({}, target);
    // Sizes 0 and 9 and no metadata, one literal action of nine bytes, then the CRC32 of the
    // empty source, the well-known CRC32 of "123456789" and the patch's own.
    const Bytes head{'B', 'P', 'S', '1', 0x80, 0x89, 0x80, 0x80 | (8 << 2 | 1)};
    // The last head byte is 0xA1: the length less one, 8, shifted past the two kind bits, kind 1,
    // and the 0x80 that marks a number's last byte.
    ASSERT_EQ(patch.size(), head.size() + 9 + 12);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), patch.begin()));
    // CRCs are stored low byte first, so 0xCBF43926 appears as 26 39 F4 CB. The patch's own CRC,
    // the last four bytes, is not compared here.
    const Bytes crcs{0, 0, 0, 0, 0x26, 0x39, 0xF4, 0xCB};
    EXPECT_TRUE(std::equal(crcs.begin(), crcs.end(), patch.end() - 12));
}

TEST(PatchBps, WrongOriginalIsRefusedByItsChecksum) {
    Bytes source = counting(500), target = source;
    target[10] = 0;
    const Bytes patch = formats::make_bps(source, target);
    // Byte 400 lies outside the change at 10, so only the source's checksum can tell that this is
    // the wrong original.
    source[400] ^= 1;
    EXPECT_FALSE(test_support::apply_bps(patch, source));
}

TEST(PatchBps, MultiByteNumbers) {
    // 128 encodes as 00 80 and 16512 as 00 00 80: each byte but the last takes one off.
    const Bytes source = counting(16512);
    const Bytes patch = formats::make_bps(source, counting(128));
    // The source size comes first, then the target size, then a zero metadata length. For 128 the
    // low seven bits give 00; the remaining 1, less one, is 0 and ends the number as 80.
    EXPECT_TRUE((Bytes(patch.begin() + 4, patch.begin() + 10) == Bytes{0, 0, 0x80, 0, 0x80, 0x80}));
}

// The offsets at which the patch's records start.
std::vector<std::int64_t> ips_record_offsets(const Bytes& patch) {
    std::vector<std::int64_t> offsets;
    std::size_t at = 5;
    while (at + 3 <= patch.size()) {
        // Offset and size are big-endian, unlike the numbers in BPS. The walk starts at 5, just
        // after "PATCH".
        const std::int64_t offset = patch[at] << 16 | patch[at + 1] << 8 | patch[at + 2];
        if (offset == 0x454F46) break;
        offsets.push_back(offset);
        const std::size_t size = patch[at + 3] << 8 | patch[at + 4];
        at += 5 + size;
    }
    return offsets;
}

TEST(PatchIps, NoRecordStartsWhereItWouldReadAsTheEnd) {
    const Bytes source = counting(0x454F46 + 0x20000);
    for (std::int64_t length : {1, 0xFFFF + 1}) {
        Bytes target = source;
        // A change from 0x454F46 on, and one whose second record would start there.
        const std::int64_t first = length == 1 ? 0x454F46 : 0x454F46 - 0xFFFF;
        // In both rounds the last changed byte is at 0x454F46. In the long one, a full record of
        // 65,535 bytes would end just before it.
        for (std::int64_t i = first; i < first + length; ++i) target[i] ^= 0x55;
        const formats::IpsPatch ips = formats::make_ips(source, target);
        ASSERT_EQ(ips.status, formats::IpsStatus::ok);
        for (std::int64_t offset : ips_record_offsets(ips.bytes)) EXPECT_NE(offset, 0x454F46);
        const auto patched = test_support::apply_ips(ips.bytes, source);
        ASSERT_TRUE(patched);
        EXPECT_TRUE(*patched == target) << length;
    }
}

TEST(PatchIps, OffsetsFrom16MiBAreRefused) {
    const Bytes source(0x1000010, 0);
    Bytes target = source;
    // 0xFFFFFF is the highest offset three bytes can hold, so this change alone must still be
    // accepted.
    target[0xFFFFFF] = 1;
    EXPECT_EQ(formats::make_ips(source, target).status, formats::IpsStatus::ok);
    target[0x1000004] = 1;
    const formats::IpsPatch ips = formats::make_ips(source, target);
    EXPECT_EQ(ips.status, formats::IpsStatus::offset_too_large);
    // The reported offset is the change that does not fit, not the acceptable one before it, and
    // no partial patch is handed out.
    EXPECT_EQ(ips.offset, 0x1000004);
    EXPECT_TRUE(ips.bytes.empty());
    // Truncating to 16 MiB or more needs a size three bytes cannot hold either.
    const formats::IpsPatch cut = formats::make_ips(source, Bytes(0x1000008, 0));
    EXPECT_EQ(cut.status, formats::IpsStatus::offset_too_large);
    EXPECT_EQ(cut.offset, 0x1000008);
}

// The toolkit's own reader takes back every patch the writer makes, and refuses a patch for
// another image, a damaged one, a cut one and a result larger than allowed.
TEST(PatchBps, TheReaderAppliesWhatTheWriterMakes) {
    for (const PatchCase& c : patch_cases()) {
        Bytes patch = formats::make_bps(c.source, c.target);
        formats::BpsResult applied = formats::apply_bps(patch, c.source, 1 << 20);
        ASSERT_EQ(applied.status, formats::BpsStatus::ok) << c.name;
        EXPECT_EQ(applied.target, c.target) << c.name;
    }
    const Bytes base = counting(4096);
    Bytes target = base;
    target[100] ^= 0x55;
    Bytes patch = formats::make_bps(base, target);
    Bytes other = base;
    other[3000] ^= 1;
    EXPECT_EQ(formats::apply_bps(patch, other, 1 << 20).status, formats::BpsStatus::wrong_source);
    Bytes damaged = patch;
    damaged[8] ^= 1;
    EXPECT_EQ(formats::apply_bps(damaged, base, 1 << 20).status, formats::BpsStatus::damaged);
    Bytes cut(patch.begin(), patch.begin() + 10);
    EXPECT_EQ(formats::apply_bps(cut, base, 1 << 20).status, formats::BpsStatus::malformed);
    EXPECT_EQ(formats::apply_bps(patch, base, 100).status, formats::BpsStatus::target_too_big);
}

// A patch made from the changed stretches alone, with the images' checksums, is the patch an
// independent reader applies.
TEST(PatchBps, APatchOfLiteralsNeedsNeitherImageWhole) {
    const Bytes source = counting(5000);
    Bytes target = source;
    for (int i = 100; i < 140; ++i) target[i] = 0;
    target[4999] = 0xEE;
    const std::vector<formats::BpsLiteral> literals = {{100, std::span(target).subspan(100, 40)},
                                                       {4990, std::span(target).subspan(4990, 10)}};
    Bytes patch = formats::make_bps_of_literals(5000, literals, formats::crc32_of(source),
                                                formats::crc32_of(target));
    EXPECT_EQ(test_support::apply_bps(patch, source), target);
    EXPECT_EQ(formats::crc32_of(std::span(target).subspan(10),
                                formats::crc32_of(std::span(target).first(10))),
              formats::crc32_of(target));
}

// The CRC32 of an image with one stretch changed, from the image's CRC32 and the stretch's
// old and new sums alone, is the CRC32 of a full pass: at the start, in the middle, at the very
// end, the whole image, an empty stretch, images of one byte and of several pieces.
TEST(PatchBps, AChangedStretchGivesTheImagesNewCrcWithoutAPass) {
    std::mt19937 random(36);
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = round < 3 ? std::size_t(1 + round) : 1 + random() % 70000;
        Bytes image(size);
        for (auto& b : image) b = std::uint8_t(random());
        std::size_t offset = random() % (size + 1), length = random() % (size - offset + 1);
        if (round % 5 == 1) offset = size - length; // up to the end
        if (round % 7 == 2) offset = 0, length = size;
        Bytes changed = image;
        for (std::size_t i = offset; i < offset + length; ++i) changed[i] = std::uint8_t(random());
        auto stretch = [&](const Bytes& b) { return std::span(b).subspan(offset, length); };
        EXPECT_EQ(formats::crc32_changed(formats::crc32_of(image), std::int64_t(size),
                                         std::int64_t(offset), std::int64_t(length),
                                         formats::crc32_of(stretch(image)),
                                         formats::crc32_of(stretch(changed))),
                  formats::crc32_of(changed))
            << "size " << size << ", stretch " << offset << "+" << length;
    }
}

// SourceCopy and TargetCopy, which other writers use: "abcabcab" from "xyzabc" by a source
// copy of 3 from offset 3, then a target copy of 5 that reads what it writes.
TEST(PatchBps, TheReaderTakesCopiesOfEitherImage) {
    const Bytes source = {'x', 'y', 'z', 'a', 'b', 'c'};
    const Bytes target = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'};
    Bytes patch = {'B', 'P', 'S', '1', 0x86, 0x88, 0x80};
    patch.push_back(0x80 | ((3 - 1) << 2 | 2)); // SourceCopy of 3
    patch.push_back(0x80 | (3 << 1));           // cursor +3
    patch.push_back(0x80 | ((5 - 1) << 2 | 3)); // TargetCopy of 5
    patch.push_back(0x80 | 0);                  // cursor +0
    auto put_u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) patch.push_back(std::uint8_t(v >> (8 * i)));
    };
    put_u32(formats::crc32_of(source));
    put_u32(formats::crc32_of(target));
    put_u32(formats::crc32_of(patch));
    formats::BpsResult applied = formats::apply_bps(patch, source, 100);
    ASSERT_EQ(applied.status, formats::BpsStatus::ok);
    EXPECT_EQ(applied.target, target);
    EXPECT_EQ(test_support::apply_bps(patch, source), target);
}

} // namespace
