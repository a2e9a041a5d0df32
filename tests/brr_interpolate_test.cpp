// The console's Gaussian interpolation: its table, hand-computed outputs (the 16-bit wrap of
// the first three products, the clamp, the low bit), the pitch counter and the as-heard
// measure.
#include "formats/brr_dsp_interpolate.h"
#include "formats/bytes.h"
#include "tests/codec_fixtures.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace codec_fixtures;
using formats::kGaussianTable;

TEST(BrrGaussianTable, HoldsTheConsolesTaps) {
    ASSERT_EQ(kGaussianTable.size(), 512u);
    EXPECT_EQ(
        (std::array{kGaussianTable[0], kGaussianTable[1], kGaussianTable[2], kGaussianTable[3]}),
        (std::array<std::int16_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(kGaussianTable[16], 1);
    EXPECT_EQ(kGaussianTable[127], 56);
    EXPECT_EQ(kGaussianTable[128], 58);
    EXPECT_EQ(kGaussianTable[383], 965);
    EXPECT_EQ(kGaussianTable[384], 969);
    EXPECT_EQ(kGaussianTable[510], 1305);
    EXPECT_TRUE(std::is_sorted(kGaussianTable.begin(), kGaussianTable.end()));
    auto taps = formats::kUnitPitchTaps;
    EXPECT_EQ((std::array{taps.oldest, taps.older, taps.newer, taps.newest}),
              (std::array<std::int32_t, 4>{370, 1305, 374, 0}));
    // Every fraction's four taps sum to about 2048 (unity gain).
    for (std::uint32_t f = 0; f < 256; ++f) {
        auto t = formats::gaussian_taps(f);
        EXPECT_NEAR(t.oldest + t.older + t.newer + t.newest, 2048, 3) << f;
    }
}

TEST(BrrGaussianInterpolation, HandComputedOutputs) {
    struct Case {
        const char* name;
        std::uint32_t fraction;
        std::array<std::int32_t, 4> samples; // oldest first
        std::int16_t value;
        bool wrapped;
    };
    const Case cases[] = {
        // 180 + 1274 - 548 (the shift rounds toward minus infinity) + 0
        {"f = 0", 0, {1000, 2000, -3000, 4000}, 906, false},
        // 27 + 942 - 1420 + 113
        {"f = 128", 128, {1000, 2000, -3000, 4000}, -338, false},
        // 5919 + 20878 + 5983 = 32780 leaves 16 bits: -32756, a click on the other rail
        {"wrap", 0, {32766, 32766, 32766, 0}, -32756, true},
        {"wrap down", 0, {-32768, -32768, -32768, 0}, 32752, true},
        // 0 + 5983 + 20878 in 16 bits, then + 5919: clamped to 32767, low bit cleared
        {"clamp", 255, {0, 32766, 32766, 32766}, 32766, false},
        {"clamp down", 255, {0, -32768, -32768, -32768}, -32768, false},
        {"low bit", 0, {0, 0, 11, 0}, 2, false},
    };
    for (const auto& c : cases) {
        auto out = formats::interpolate_sample(formats::gaussian_taps(c.fraction), c.samples[0],
                                               c.samples[1], c.samples[2], c.samples[3]);
        EXPECT_EQ(out.value, c.value) << c.name;
        EXPECT_EQ(out.wrapped, c.wrapped) << c.name;
    }
}

// The counter starts at 0 and steps by the pitch; samples before the first count as 0.
TEST(BrrGaussianInterpolation, PitchCounter) {
    const std::vector<std::int16_t> s = {1000, 2000, -3000, 4000};
    EXPECT_EQ(formats::interpolate_dsp(s, 0x1000), (std::vector<std::int16_t>{0, 182, 1002, 906}));
    auto half = formats::interpolate_dsp(s, 0x800);
    ASSERT_EQ(half.size(), 8u);
    EXPECT_EQ(half[6], 906);  // counter 0x3000: sample 3, fraction 0
    EXPECT_EQ(half[7], -338); // counter 0x3800: fraction 0x80
    EXPECT_EQ(formats::interpolate_dsp(s, 0x3FFF).size(), 2u);
    EXPECT_EQ(formats::interpolated_length(65536, 1), 65536u * 4096);
    EXPECT_EQ(formats::interpolated_length(3, 0x2000), 2u);
}

TEST(BrrHeardMeasure, BestDelayWrapsAndLargestError) {
    // Played back, a stream is heard two samples late: a constant stream is heard exactly
    // (but for the last bit) from there on, and a delay of 0 would count the ramp-up.
    std::vector<std::int16_t> flat(40, 1000);
    auto measure = formats::measure_as_heard(flat, flat);
    EXPECT_EQ(measure.delay, 3u); // the one output that still had a 0 in its taps is skipped
    EXPECT_EQ(measure.wraps, 0u);
    EXPECT_LE(measure.largest_error, 2);
    std::vector<std::int16_t> loud(40, 32767);
    auto wrapping = formats::measure_as_heard(loud, loud);
    EXPECT_EQ(wrapping.wraps, 37u); // every output with three full-scale samples in its taps
    EXPECT_GT(wrapping.largest_error, 60000);
    // Too short to compare: no energy at all.
    auto tiny = formats::measure_as_heard(std::vector<std::int16_t>(3, 5), flat);
    EXPECT_EQ(tiny.signal_energy, 0);
}

} // namespace
