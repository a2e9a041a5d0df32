// Where a compiled song lands in a ROM image.
#include "scorewright/scorewright.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using scorewright::Patch;
using Bytes = std::vector<std::uint8_t>;

TEST(Coalesce, LaterWritesWinAndEachStretchIsWrittenOnce) {
    const std::vector<Patch> writes = {
        {10, Bytes(4, 0)},  // a record cleared
        {12, {1, 2, 3, 4}}, // a second record overlapping it
        {11, {9}},          // a slot of the first, written after
        {20, {7, 7}},       // apart from the rest
        {14, {5}},          // touching the first stretch's end
    };
    const std::vector<Patch> regions = scorewright::coalesce(writes);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].offset, 10);
    EXPECT_EQ(regions[0].bytes, (Bytes{0, 9, 1, 2, 5, 4}));
    EXPECT_EQ(regions[1].offset, 20);
    EXPECT_EQ(regions[1].bytes, (Bytes{7, 7}));
}

TEST(RomWrites, OverlappingRecordsEndAsWrittenInScoreOrder) {
    std::ostringstream out;
    scorewright::Compiler c(out, "#DRUM c,1,2,3;\n#WAVE 32,9;\n;");
    ASSERT_EQ(scorewright::compile_song(c), 0);
    scorewright::Settings s;
    s.instrument_table_offset = 100; // the instrument record [100, 132)
    s.drum_table_offset = 100;       // the drum set record [100, 136), cleared after it
    s.spc_table_offset = 200;
    s.spc_offset = 300;
    s.spc_index = 0;
    auto regions = scorewright::coalesce(scorewright::rom_writes(c, s));
    ASSERT_EQ(regions.size(), 3u);
    Bytes records(36, 0);
    records[0] = 9; // the slot of instrument 32 came last
    records[2] = 3;
    EXPECT_EQ(regions[0].bytes, records);
    EXPECT_EQ(regions[1].offset, 200);
    EXPECT_EQ(regions[2].offset, 300);
    EXPECT_EQ(regions[2].bytes.size(), 39u);
}

} // namespace
