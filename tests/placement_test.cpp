/*
 * Checks how items of given sizes are laid out in the free space of an image. Text ranges are
 * parsed first; the placement tests then pass items, some with a present place, and free ranges to
 * place_items and read the plan it returns. An item that still fits its place stays there, while
 * one that has outgrown it gives the place up for others to use. Small hand-worked layouts pin the
 * choice of stretch and the space left over. A final test draws random layouts and checks them
 * against its own account of what is free.
 */
#include "formats/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using formats::FreeRange;
using formats::ImageSpan;
using formats::PlaceItem;

TEST(PlacementFreeRange, Parses) {
    struct Case {
        const char* text;
        std::optional<FreeRange> range;
    };
    // Each end may be decimal or hexadecimal, and the last offset belongs to the range, so
    // 0X10-0x10 is one byte long. Refused are a missing end or digits, a reversed pair, stray
    // characters and a number too large for 64 bits.
    const Case cases[] = {
        {"0xE0000-0xEFFFF", FreeRange{0xE0000, 0xEFFFF}},
        {"0X10-0x10", FreeRange{16, 16}},
        {"100-0x200", FreeRange{100, 0x200}},
        {"", std::nullopt},
        {"0xE0000", std::nullopt},
        {"0x20-0x10", std::nullopt},
        {"0x-0x10", std::nullopt},
        {"0xG0-0x100", std::nullopt},
        {"-5", std::nullopt},
        {"1-", std::nullopt},
        {" 1-2", std::nullopt},
        {"1-2-3", std::nullopt},
        {"0-99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = formats::parse_free_range(c.text);
        ASSERT_EQ(got.has_value(), c.range.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->first, c.range->first) << c.text;
            EXPECT_EQ(got->last, c.range->last) << c.text;
        }
    }
}

// Keyed by name, two plans can be compared whatever order they list their items in. Names must be
// unique, or a later item would overwrite an earlier one.
std::map<std::string, std::int64_t> offsets_by_name(const formats::PlacePlan& plan) {
    std::map<std::string, std::int64_t> offsets;
    for (const auto& placed : plan.placed) offsets[placed.name] = placed.offset;
    return offsets;
}

TEST(Placement, ItemStaysWhileItFitsItsPlace) {
    // The first item is smaller than its place, the second fills it exactly: 0x80 bytes in 0x80
    // still counts as fitting.
    const std::vector<PlaceItem> items{{"song 00", 0x60, ImageSpan{0x80000, 0x80}},
                                       {"song 01", 0x80, ImageSpan{0x80080, 0x80}}};
    // The declared range covers both: they still stay, and their places are not free.
    const FreeRange free[] = {{0x80000, 0x800FF}, {0x90000, 0x900FF}};
    const auto plan = formats::place_items(items, free);
    ASSERT_EQ(plan.placed.size(), 2u);
    EXPECT_EQ(plan.placed[0].offset, 0x80000);
    EXPECT_FALSE(plan.placed[0].moved);
    EXPECT_EQ(plan.placed[1].offset, 0x80080);
    EXPECT_TRUE(plan.unplaced.empty());
    ASSERT_EQ(plan.free_left.size(), 1u);
    // The two places cover the whole first range, so only the second is left. The 0x20 bytes song
    // 00 does not use are not offered as free.
    EXPECT_EQ(plan.free_left[0].offset, 0x90000);
    EXPECT_EQ(plan.largest_free_left, 0x100);
}

TEST(Placement, GrownItemMovesAndItsOldPlaceIsReused) {
    // Song 00 outgrows its place; the new sample fits only there, once it is released.
    const std::vector<PlaceItem> items{{"song 00", 0x90, ImageSpan{0x80000, 0x80}},
                                       {"sample 05", 0x70, std::nullopt}};
    // Both ends count, so this range has 0xA0 bytes. Song 00 takes 0x90 of them and leaves 0x10;
    // the sample then takes 0x70 of the released 0x80 and leaves 0x10 as well.
    const FreeRange free[] = {{0xE0000, 0xE009F}};
    const auto plan = formats::place_items(items, free);
    EXPECT_TRUE(plan.unplaced.empty());
    const auto offsets = offsets_by_name(plan);
    EXPECT_EQ(offsets.at("song 00"), 0xE0000);
    EXPECT_EQ(offsets.at("sample 05"), 0x80000);
    EXPECT_TRUE(plan.placed[0].moved);
    EXPECT_EQ(plan.largest_free_left, 0x10);
}

TEST(Placement, BestFitThenLowestOffset) {
    const FreeRange free[] = {{0x1000, 0x10FF}, {0x2000, 0x203F}, {0x3000, 0x303F}};
    // The smaller item is listed first on purpose: placed in the given order, a would take 0x2000
    // and push b to 0x3000.
    const std::vector<PlaceItem> items{{"a", 0x30, std::nullopt}, {"b", 0x40, std::nullopt}};
    const auto offsets = offsets_by_name(formats::place_items(items, free));
    // b, the larger, is placed first, into the lower of the two exact fits; a then takes the
    // smallest stretch that holds it.
    EXPECT_EQ(offsets.at("b"), 0x2000);
    EXPECT_EQ(offsets.at("a"), 0x3000);
}

TEST(Placement, WhatDoesNotFitIsNamedWithTheLargestStretchLeft) {
    const FreeRange free[] = {{0x1000, 0x10FF}, {0x2000, 0x21FF}};
    // Song 03 needs 0x300 bytes, more than its own 0x200 and more than either range. Sample 01
    // then finds two stretches of 0x200, at 0x2000 and 0x5000, and the lower offset wins.
    const std::vector<PlaceItem> items{{"song 03", 0x300, ImageSpan{0x5000, 0x200}},
                                       {"sample 01", 0x180, std::nullopt}};
    const auto plan = formats::place_items(items, free);
    ASSERT_EQ(plan.unplaced.size(), 1u);
    EXPECT_EQ(plan.unplaced[0].name, "song 03");
    EXPECT_EQ(plan.unplaced[0].size, 0x300);
    // Song 03's own place was released and is left whole: sample 01 took the best fit.
    EXPECT_EQ(offsets_by_name(plan).at("sample 01"), 0x2000);
    EXPECT_EQ(plan.largest_free_left, 0x200);
}

TEST(Placement, NoFreeSpaceDeclared) {
    const std::vector<PlaceItem> items{{"new", 1, std::nullopt}};
    const auto plan = formats::place_items(items, {});
    ASSERT_EQ(plan.unplaced.size(), 1u);
    EXPECT_TRUE(plan.free_left.empty());
    EXPECT_EQ(plan.largest_free_left, 0);
}

// Random plans: nothing lands outside the declared ranges and released places, nothing
// overlaps, and the order in which the items are given does not change the plan.
TEST(Placement, RandomPlansStayInsideFreeSpaceAndDoNotDependOnOrder) {
    // The seed is fixed, and the standard defines what mt19937 yields, so a failing round number
    // can be reproduced.
    std::mt19937 random(28);
    for (int round = 0; round < 200; ++round) {
        std::vector<FreeRange> free;
        // These ranges may overlap each other, which the plan has to cope with. They end at 0x43FE
        // at the latest, well below the items' present places from 0x8000 up.
        for (int i = 0; i < 3; ++i) {
            const std::int64_t first = static_cast<std::int64_t>(random() % 0x4000);
            free.push_back({first, first + static_cast<std::int64_t>(random() % 0x400)});
        }
        std::vector<PlaceItem> items;
        for (int i = 0; i < 8; ++i) {
            const auto size = static_cast<std::int64_t>(1 + random() % 0x200);
            std::optional<ImageSpan> now;
            // Items with odd numbers have a present place, the others are new. Places start 0x400
            // apart for each number and are at most 0x300 long, so they never overlap.
            if (i % 2)
                now =
                    ImageSpan{0x8000 + i * 0x400, static_cast<std::int64_t>(1 + random() % 0x300)};
            items.push_back({"item " + std::to_string(i), size, now});
        }
        const auto plan = formats::place_items(items, free);
        // Works out free space again from the inputs, without the plan: a byte is free if it lies
        // in a declared range or in the place of an item that has outgrown it. A range's last
        // offset is included, a span's end() is not.
        auto free_byte = [&](std::int64_t at) {
            for (const auto& r : free) {
                if (at >= r.first && at <= r.last) return true;
            }
            for (const auto& item : items) {
                if (item.now && item.size > item.now->size && at >= item.now->offset &&
                    at < item.now->end())
                    return true;
            }
            return false;
        };
        auto inside_free = [&](ImageSpan span) {
            for (std::int64_t at = span.offset; at < span.end(); ++at)
                if (!free_byte(at)) return false;
            return true;
        };
        std::vector<ImageSpan> taken;
        for (const auto& placed : plan.placed) {
            const ImageSpan span{placed.offset, placed.size};
            // An item that stayed is exempt, because its own place does not count as free.
            if (placed.moved) {
                EXPECT_TRUE(inside_free(span)) << round << " " << placed.name;
            }
            // Each span is compared with those before it, so every pair is checked once.
            for (const ImageSpan& other : taken) {
                EXPECT_FALSE(span.overlaps(other)) << round;
            }
            taken.push_back(span);
        }
        // No item may vanish from the plan or be listed twice unnoticed: the eight must add up.
        EXPECT_EQ(plan.placed.size() + plan.unplaced.size(), items.size());
        // For items of equal size the tie must be settled by something other than their position
        // in the input, or the reversed list would give other offsets.
        std::reverse(items.begin(), items.end());
        EXPECT_EQ(offsets_by_name(formats::place_items(items, free)), offsets_by_name(plan));
    }
}

} // namespace
