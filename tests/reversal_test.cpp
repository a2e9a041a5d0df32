#include "soundtrack/reversal.h"

#include "soundtrack/place_rules.h"

#include "formats/patch.h"
#include "io/image_reader.h"
#include "io/image_update.h"
#include "tests/support/files.h"
#include "tests/support/patch_apply.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::mt19937& random, std::size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = std::uint8_t(random());
    return bytes;
}

// Up to eight writes anywhere in the image, often over each other, some empty.
std::vector<io::Patch> random_writes(std::mt19937& random, std::size_t size) {
    std::vector<io::Patch> writes(random() % 9);
    for (io::Patch& w : writes) {
        std::size_t offset = random() % size;
        std::size_t length = random() % 4 == 0 ? size - offset : random() % (size - offset + 1);
        w = {std::int64_t(offset), random_bytes(random, length)};
    }
    return writes;
}

// The undo record as a full pass over both images in memory gives it: the sums of the whole
// images before and after (a later write over an earlier one winning), and the old bytes of
// every stretch the writes join into.
soundtrack::Reversal full_pass(const Bytes& image, const std::vector<io::Patch>& writes,
                               std::string_view ledger) {
    Bytes after = soundtrack::patched(image, writes);
    soundtrack::ImageSums sums{formats::crc32_of(image), formats::crc32_of(after)};
    std::vector<formats::ImageSpan> spans;
    for (const io::Patch& w : writes) spans.push_back({w.offset, std::int64_t(w.bytes.size())});
    std::vector<formats::BpsLiteral> literals;
    for (const formats::ImageSpan& span : formats::merged(spans))
        literals.push_back({span.offset, std::span(image).subspan(std::size_t(span.offset),
                                                                  std::size_t(span.size))});
    return {sums, formats::make_bps_of_literals(std::int64_t(image.size()), literals, sums.after,
                                                sums.before, ledger)};
}

// The record made from the image's sum before and the written stretches alone is, byte for
// byte, the record of a full pass, and its patch takes the image written back to the image.
TEST(SoundtrackReversal, TheStretchesWrittenGiveTheRecordOfAFullPass) {
    std::mt19937 random(36);
    const std::string ledger = "# ledger\n";
    for (int round = 0; round < 400; ++round) {
        const std::size_t size = round < 2 ? 1 + round : 1 + random() % (round % 4 ? 3000 : 600000);
        const Bytes image = random_bytes(random, size);
        const std::vector<io::Patch> writes = random_writes(random, size);
        io::ImageReader reader = io::ImageReader::over(image);
        auto made =
            soundtrack::reversal_of(reader, formats::crc32_of(image), writes, "rom", ledger);
        ASSERT_TRUE(made) << made.refusal().message;
        soundtrack::Reversal expected = full_pass(image, writes, ledger);
        EXPECT_EQ(made->sums.before, expected.sums.before);
        ASSERT_EQ(made->sums.after, expected.sums.after) << "round " << round;
        ASSERT_EQ(made->patch, expected.patch) << "round " << round;
        EXPECT_EQ(test_support::apply_bps(made->patch, soundtrack::patched(image, writes)), image);
    }
}

TEST(SoundtrackReversal, AWritePastTheImagesEndIsRefused) {
    const Bytes image(100, 7);
    io::ImageReader reader = io::ImageReader::over(image);
    std::vector<io::Patch> writes = {{10, Bytes(5, 1)}, {98, Bytes(3, 2)}};
    auto made = soundtrack::reversal_of(reader, formats::crc32_of(image), writes, "rom", "");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.refusal().message, "soundtrack: the build would write past the image's end\n");
}

// The sum taken beside the build, over an image of several pieces and a part of one, is the
// image's CRC32; an image that cannot be read is refused in the build's words.
TEST(SoundtrackReversal, TheSumBeforeIsTakenOfTheWholeImage) {
    support::TempDir dir;
    std::mt19937 random(36);
    const Bytes image = random_bytes(random, 3 * 256 * 1024 + 12345);
    support::write_bytes(dir / "game.rom", image);
    io::ImageUpdate update;
    ASSERT_TRUE(update.open((dir / "game.rom").string(), io::ImageUpdate::Mode::probe));
    soundtrack::SumBefore sum(update, "game.rom");
    auto crc = sum.get();
    ASSERT_TRUE(crc);
    EXPECT_EQ(*crc, formats::crc32_of(image));

    io::ImageReader failing(100, [](std::int64_t, std::span<std::uint8_t>) {
        errno = EIO;
        return std::optional<std::size_t>();
    });
    auto refused = soundtrack::crc_of_image(failing, "game.rom");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.refusal().message, "soundtrack: cannot read the ROM image 'game.rom'\n");
    EXPECT_EQ(refused.refusal().error, EIO);
}

} // namespace
