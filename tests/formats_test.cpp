#include "formats/bytes.h"
#include "formats/spc_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(SpcHeader, OneEmptyChannel) {
    formats::ChannelStarts starts{38, 0, 0, 0, 0, 0, 0, 0};
    auto header = formats::make_spc_header(39, starts);
    const std::uint8_t expected[38] = {
        0x27, 0, 0x26, 0, 0x27, 0, 0x26, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0,
        0x27, 0, 0x26, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0, 0x27, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), expected));
}

TEST(HiRomPointer, BothDirections) {
    struct Case {
        std::uint32_t offset, pointer, back;
    };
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

TEST(SongNames, TwoHexDigitsAtLeast) {
    EXPECT_EQ(formats::song_base_name(0), "out/spc/00");
    EXPECT_EQ(formats::song_base_name(15), "out/spc/0F");
    EXPECT_EQ(formats::song_base_name(16), "out/spc/10");
    EXPECT_EQ(formats::song_base_name(255), "out/spc/FF");
    EXPECT_EQ(formats::numbered_path("out/sample/", 62, ".ADSR"), "out/sample/3E.ADSR");
}

TEST(Bytes, LittleEndianRoundTrip) {
    std::uint8_t buf[4] = {};
    formats::store_u24le(buf, 0x123456);
    EXPECT_EQ(buf[0], 0x56);
    EXPECT_EQ(buf[2], 0x12);
    EXPECT_EQ(formats::load_u24le(buf), 0x123456u);
    formats::store_u16le(buf, 0xFFFE);
    EXPECT_EQ(formats::load_s16le(buf), -2);
}

} // namespace
