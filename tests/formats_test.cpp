/*
 * Checks byte order, header layout, address mapping, output names and command-line numbers against
 * values written out by hand. The larger tests walk a table of cases and put the input into the
 * failure message, so one bad row does not hide the rest. Accepted option numbers are checked a
 * second time against the number oracle of the test support code, which ties the command line to
 * the way a score reads its numbers.
 */
#include "formats/bytes.h"
#include "formats/spc_layout.h"
#include "io/cli.h"
#include "tests/support/number_oracle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(SpcLayoutHeader, OneEmptyChannel) {
    formats::ChannelStarts starts{38, 0, 0, 0, 0, 0, 0, 0};
    auto header = formats::make_spc_header(39, starts);
    // The 38 bytes are 19 little-endian words: 39, 38, 39, then the eight channel starts twice
    // over. A start of 0 comes out as 39, the value of the first argument, so just the first start
    // of each eight is 38.
    const std::uint8_t expected[38] = {
        0x27, 0, 0x26, 0, 0x27, 0, 0x26, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0,
        0x27, 0, 0x26, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), expected));
}

TEST(SpcLayoutHiRomPointer, BothDirections) {
    struct Case {
        std::uint32_t offset, pointer, back;
    };
    // Offsets below 0x400000 gain 0xC00000, so 0x70D18 becomes 0xC70D18, and the way back takes it
    // off. Offset 0 does not return: its pointer 0xC00000 comes back unchanged.
    const Case cases[] = {
        {0x000000, 0xC00000, 0xC00000}, {0x000001, 0xC00001, 0x000001},
        {0x200000, 0xE00000, 0x200000}, {0x3FFFFF, 0xFFFFFF, 0x3FFFFF},
        {0x400000, 0x400000, 0x400000}, {0x70D18, 0xC70D18, 0x70D18},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formats::hirom_pointer(c.offset), c.pointer) << std::hex << c.offset;
        EXPECT_EQ(formats::file_offset_from_pointer(c.pointer), c.back) << std::hex << c.pointer;
    }
    EXPECT_EQ(formats::file_offset_from_pointer(0x70D18), 0x70D18u);
}

TEST(SpcLayoutSongNames, TwoHexDigitsAtLeast) {
    EXPECT_EQ(formats::song_base_name(0), "out/spc/00");
    EXPECT_EQ(formats::song_base_name(15), "out/spc/0F");
    EXPECT_EQ(formats::song_base_name(16), "out/spc/10");
    EXPECT_EQ(formats::song_base_name(255), "out/spc/FF");
    EXPECT_EQ(formats::numbered_path("out/sample/", 62, ".ADSR"), "out/sample/3E.ADSR");
}

TEST(FormatsBytes, LittleEndianRoundTrip) {
    std::uint8_t buf[4] = {};
    formats::store_u24le(buf, 0x123456);
    EXPECT_EQ(buf[0], 0x56);
    EXPECT_EQ(buf[2], 0x12);
    EXPECT_EQ(formats::load_u24le(buf), 0x123456u);
    // Overwrites the first two bytes; 0xFFFE read as signed is 65534 - 65536 = -2.
    formats::store_u16le(buf, 0xFFFE);
    EXPECT_EQ(formats::load_s16le(buf), -2);
}

} // namespace

TEST(IoOptionNumber, FitsIn32Bits) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Values from 2147483648 to 4294967295 wrap into the negative range, but anything wider than
    // 32 bits is refused, not cut: 0x100080000 would otherwise pass as 0x80000. Leading zeros do
    // not count towards the width.
    const Case cases[] = {
        {"0", 0},
        {"+17", 17},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"2147483648", std::int32_t(0x80000000u)},
        {"4294967295", -1},
        {"4294967296", std::nullopt},
        {"-2147483648", std::int32_t(0x80000000u)},
        {"-2147483649", std::nullopt},
        {"00000000000000000000042", 42},
        {"0x0", 0},
        {"0xFFFFFFFF", -1},
        {"0x80000000", std::int32_t(0x80000000u)},
        {"0x0000000000FFFFFFFF", -1},
        {"0x100000000", std::nullopt},
        {"0x100080000", std::nullopt},
        {"0x10U", 16},
        {"0x10l", 16},
        {"0x10UL", std::nullopt},
        {"0x", std::nullopt},
        {"0X1F", std::nullopt},
        {"-0x1", std::nullopt},
        {"12abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io::option_number(c.text), c.value) << c.text;
        // An accepted value is what a score's literal of the same text reads as.
        if (c.value) {
            EXPECT_EQ(*c.value, support::strtoi(c.text)) << c.text;
        }
    }
}

TEST(IoInfoRequest, OnlyTheSoleArgumentOfAPathProgram) {
    using io::InfoRequest;
    const std::vector<std::string> help = {"--help"}, version = {"--version"},
                                   two = {"--help", "out.wav"}, none = {};
    EXPECT_EQ(io::sole_info_request(help), InfoRequest::help);
    EXPECT_EQ(io::sole_info_request(version), InfoRequest::version);
    EXPECT_EQ(io::sole_info_request(two), InfoRequest::none);
    EXPECT_EQ(io::sole_info_request(none), InfoRequest::none);
    EXPECT_EQ(io::version_text("romsifter"), "romsifter 1.1.0\n");
}
