#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_aim.h"
#include "formats/brr_dsp_core.h"
#include "formats/brr_quality.h"
#include "tests/codec_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <ostream>
#include <string>

namespace {

using codec_fixtures::brr_block;
using codec_fixtures::cat;

// The expected values are the decoder's own, half of what is played. The order of the last two
// steps matters: the sum is first clamped to 16 bits, then wrapped to 15. In the case of 46590 the
// clamp gives 32767 and the wrap -1, while wrapping alone would give 13822. Each shift is taken
// separately and rounds toward minus infinity, so merging the terms would change the low digits.
TEST(BrrDspSample, DecodesAsTheChip) {
    struct Case {
        int nibble;
        unsigned range, filter;
        std::int32_t p1, p2, expected;
    };
    const Case cases[] = {
        {7, 0, 0, 0, 0, 3},            // range 0: (7 << 0) >> 1
        {-1, 0, 0, 0, 0, -1},          // -1 >> 1
        {-8, 0, 0, 0, 0, -4},          //
        {7, 1, 0, 0, 0, 7},            // (7 << 1) >> 1
        {7, 12, 0, 0, 0, 14336},       // (7 << 12) >> 1
        {-8, 12, 0, 0, 0, -16384},     //
        {7, 13, 0, 0, 0, 0},           // ranges 13 to 15 keep only the sign
        {-1, 13, 0, 0, 0, -2048},      //
        {3, 14, 0, 0, 0, 0},           //
        {-8, 15, 0, 0, 0, -2048},      //
        {5, 13, 3, 100, 50, 138},      // 0 + 200 + (-1300 >> 6 = -21) - 50 + (150 >> 4 = 9)
        {-2, 14, 1, -300, 0, -2330},   // -2048 - 300 + (300 >> 4 = 18)
        {0, 1, 1, -100, 0, -94},       // -100 + (100 >> 4 = 6)
        {0, 1, 1, 100, 0, 93},         // 100 + (-100 >> 4 = -7)
        {0, 1, 2, 1000, 900, 1062},    // 2000 + (-3000 >> 5 = -94) - 900 + (900 >> 4 = 56)
        {0, 1, 2, -1000, -900, -1064}, // -2000 + (3000 >> 5 = 93) + 900 + (-900 >> 4 = -57)
        {0, 1, 3, -1000, -900, -1066}, // -2000 + (13000 >> 6 = 203) + 900 + (-2700 >> 4 = -169)
        {0, 1, 3, 1000, 900, 1064},    // 2000 + (-13000 >> 6 = -204) - 900 + (2700 >> 4 = 168)
        {3, 4, 2, -5, 7, 7},           // 24 - 10 + (15 >> 5 = 0) - 7 + (7 >> 4 = 0)
        {7, 12, 1, 16000, 0, -3432},   // 14336 + 15000 = 29336 wraps to 29336 - 32768
        {-8, 12, 1, -16384, 0, 1024},  // -16384 - 15360 = -31744 wraps to -31744 + 32768
        {0, 1, 2, 16383, -16384, -1},  // 46590 clamps to 32767, which wraps to -1
        {-8, 12, 2, -16384, 16383, 0}, // -62976 clamps to -32768, which wraps to 0
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no case depends on the one before it.
        formats::DspHistory history{c.p1, c.p2};
        EXPECT_EQ(formats::decode_dsp_sample(c.nibble, c.range, c.filter, history), c.expected)
            << "nibble " << c.nibble << " range " << c.range << " filter " << c.filter << " p1 "
            << c.p1 << " p2 " << c.p2;
    }
}

std::vector<std::int16_t> decode(const support::Bytes& blocks) {
    return formats::decode_brr_dsp(blocks);
}

TEST(BrrDspBlock, WritesTwiceTheValueAndCarriesTheHistory) {
    // Range 12, filter 0: 7 -> 14336 and -1 -> -2048; then range 1, filter 1 with nibble 0
    // predicts from the last value: -2048 + 128 = -1920, -1920 + 120 = -1800, ...
    auto samples = decode(cat({brr_block(0xC0, 0x7F), brr_block(0x14 | formats::kBrrEndFlag)}));
    ASSERT_EQ(samples.size(), 32u);
    // Played samples are doubled: 14336 gives 28672 and -2048 gives -4096. The history keeps the
    // undoubled values, so the second block starts from -2048, and its -1920 and -1800 come out as
    // -3840 and -3600.
    EXPECT_EQ(samples[0], 28672);
    EXPECT_EQ(samples[1], -4096);
    EXPECT_EQ(samples[15], -4096);
    EXPECT_EQ(samples[16], -3840);
    EXPECT_EQ(samples[17], -3600);
}

TEST(BrrDspBlock, WrapIsPlayedAsTheChipPlaysIt) {
    // Range 12, filter 1 from a value of 14336: 14336 - 896 + 14336 = 27776 wraps to -4992,
    // where the plain decoder saturates at the top.
    auto samples =
        decode(cat({brr_block(0xC0, 0x77), brr_block(0xC4 | formats::kBrrEndFlag, 0x70)}));
    EXPECT_EQ(samples[16], -9984);
    // The same two blocks, with the end flag written into 0xC5. The plain decoder works at full
    // scale: 7 << 12 = 28672 plus a prediction of 28672 * 15 / 16 = 26880 makes 55552, which it
    // holds at 32767.
    auto plain = formats::decode_brr(cat({brr_block(0xC0, 0x77), brr_block(0xC5, 0x70)}));
    EXPECT_EQ(plain[16], 32767);
}

TEST(BrrDspFile, StopsAsThePlainDecoder) {
    struct Case {
        support::Bytes blocks;
        std::size_t samples;
    };
    // The fill byte serves as header and data alike. The end flag is clear in 0x22, so only the
    // block limit can stop this stream, three blocks before its data runs out.
    support::Bytes endless(formats::kBrrBlockSize * (formats::kBrrMaxDecodedBlocks + 3), 0x22);
    const Case cases[] = {
        {brr_block(formats::kBrrEndFlag), 16},
        {cat({brr_block(0), brr_block(formats::kBrrEndFlag), brr_block(0)}), 32},
        {cat({brr_block(0), support::Bytes(8, 0)}), 16}, // a partial block is dropped
        {endless, formats::kBrrMaxDecodedSamples},
        {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.blocks).size(), c.samples);
}

// ---- The quality encoder ------------------------------------------------------------------

struct Headers {
    std::vector<formats::BrrHeader> blocks;
};

// Expects whole blocks from byte 0, with no length prefix. A trailing partial block would have its
// first byte read as one more header.
Headers headers(const std::vector<std::uint8_t>& blocks) {
    Headers h;
    for (std::size_t at = 0; at < blocks.size(); at += formats::kBrrBlockSize)
        h.blocks.push_back(formats::parse_brr_header(blocks[at]));
    return h;
}

std::vector<std::int16_t> sine(std::size_t count, double amplitude, double period) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        double x = amplitude * std::sin(2 * std::numbers::pi * double(i) / period);
        // Amplitudes above full scale are allowed: the peaks of a 40000 sine are cut flat at the
        // rails, where a bare cast would turn them over to the other sign.
        samples[i] = std::int16_t(std::clamp(std::lround(x), -32768L, 32767L));
    }
    return samples;
}

// A repeatable white noise of -amplitude..amplitude - 1.
std::vector<std::int16_t> noise(std::size_t count, int amplitude) {
    std::vector<std::int16_t> samples(count);
    std::uint32_t seed = 1;
    for (auto& s : samples) {
        // Unsigned arithmetic makes the overflow well defined, and the fixed seed gives the same
        // noise on every run. The low bits of such a generator repeat quickly, so the shift drops
        // eight of them; it also leaves a value that is positive as an int, which keeps the
        // remainder from going negative.
        seed = seed * 1103515245u + 12345u;
        s = std::int16_t(int(seed >> 8) % (2 * amplitude) - amplitude);
    }
    return samples;
}

std::vector<std::int16_t> square(std::size_t count, std::size_t period) {
    std::vector<std::int16_t> samples(count);
    // High for the first half of the period, low for the rest: period 10 gives five samples of
    // each. The period must not be 0.
    for (std::size_t i = 0; i < count; ++i) samples[i] = i % period < period / 2 ? 32767 : -32768;
    return samples;
}

// Decoded minus input, sample by sample. The decoded stream may be longer, because of padding, but
// if it is shorter at() throws and the test fails. A difference can reach 65535, hence 32-bit
// results.
std::vector<std::int32_t> errors(std::span<const std::int16_t> input,
                                 const std::vector<std::uint8_t>& blocks) {
    auto decoded = formats::decode_brr_dsp(blocks);
    std::vector<std::int32_t> e(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) e[i] = decoded.at(i) - input[i];
    return e;
}

std::int64_t squared_sum(const std::vector<std::int32_t>& e) {
    std::int64_t sum = 0;
    // Widened before the multiplication, since an error of 65535 squared does not fit 32 bits.
    for (std::int32_t v : e) sum += std::int64_t{v} * v;
    return sum;
}

std::int32_t largest(const std::vector<std::int32_t>& e) {
    std::int32_t m = 0;
    for (std::int32_t v : e) m = std::max(m, std::abs(v));
    return m;
}

using Encoder = formats::Encoded (*)(std::span<const std::int16_t>, const formats::QualityOptions&);

// An encoder with its name: the test names (and what ctest lists as the parameter) are the
// name, never the function's address, which changes from run to run.
struct NamedEncoder {
    const char* name;
    Encoder encode;
    // Lets a test write GetParam()(input, {}). A function pointer carries no default arguments, so
    // the options have to be given, if only as {}.
    formats::Encoded operator()(std::span<const std::int16_t> input,
                                const formats::QualityOptions& options) const {
        return encode(input, options);
    }
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NamedEncoder. Without it a parameter would be printed as raw bytes, pointer included.
void PrintTo(const NamedEncoder& encoder, std::ostream* out) {
    *out << encoder.name;
}

class BrrQualityEncoders : public ::testing::TestWithParam<NamedEncoder> {};

INSTANTIATE_TEST_SUITE_P(Both, BrrQualityEncoders,
                         ::testing::Values(NamedEncoder{"quality", &formats::encode_brr_quality},
                                           NamedEncoder{"full_search",
                                                        &formats::encode_brr_full_search}),
                         [](const ::testing::TestParamInfo<NamedEncoder>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique; hence "full_search" without a
                             // space.
                             return std::string(info.param.name);
                         });

TEST_P(BrrQualityEncoders, RoundsToNearest) {
    // Noise leaves the filters nothing to predict, and its steps are large enough that the
    // ties of an odd input between two values (both one away) do not matter.
    auto input = noise(4096, 6000);
    auto e = errors(input, GetParam()(input, {}).blocks);
    // Truncation would bias every error toward minus infinity by half a step on average;
    // rounding leaves errors of both signs that nearly cancel.
    std::int64_t sum = 0;
    std::int64_t magnitude = 0;
    for (std::int32_t v : e) {
        sum += v;
        magnitude += std::abs(v);
    }
    // The average error, sign included, must stay below a tenth of the average error size.
    EXPECT_LT(std::abs(sum) * 10, magnitude);
    EXPECT_TRUE(std::ranges::any_of(e, [](std::int32_t v) { return v > 0; }));
    auto plain = formats::encode_brr(input);
    auto plain_errors = errors(input, {plain.begin() + formats::kBrrPrefixSize, plain.end()});
    // For evenly spread errors and an equal step s, truncation has a mean square of s * s / 3 and
    // rounding s * s / 12, a ratio of 4. Asking for 3 leaves some margin.
    EXPECT_LT(squared_sum(e) * 3, squared_sum(plain_errors));
}

TEST_P(BrrQualityEncoders, SlowSineMostlyPredicts) {
    auto input = sine(8192, 12000, 400);
    auto h = headers(GetParam()(input, {}).blocks);
    auto predicting = std::ranges::count_if(
        h.blocks, [](const formats::BrrHeader& b) { return b.filter == 2 || b.filter == 3; });
    // Filters 2 and 3 predict from the last two samples and so can follow a slope. Of the 512
    // blocks here at least 385 must use one of them.
    EXPECT_GT(predicting * 4, std::ptrdiff_t(h.blocks.size()) * 3);
}

TEST_P(BrrQualityEncoders, NoWrapOnFullScale) {
    const std::vector<std::int16_t> inputs[] = {
        square(4096, 64),       square(4096, 10),      sine(4096, 32767, 50),
        sine(4096, 32767, 7.1), sine(4096, 40000, 90), // clipped
    };
    for (const auto& input : inputs) {
        auto e = errors(input, GetParam()(input, {}).blocks);
        // A wrap moves the played sample by 65536. A value of 17000 wraps to -15768 and plays as
        // -31536, so against an input of 32767 the error is 64303, far beyond this bound, while
        // ordinary coding errors stay below it.
        EXPECT_LT(largest(e), 8192);
    }
}

// The largest difference between a loop's second pass, entered from its last block, and its
// first, entered from the block before the loop point, decoded as the chip does.
int later_pass_difference(const std::vector<std::uint8_t>& blocks, std::size_t loop_block) {
    std::vector<std::int16_t> once = formats::decode_brr_dsp(blocks);
    formats::DspHistory again{once[once.size() - 1] / 2, once[once.size() - 2] / 2};
    int largest = 0;
    std::array<std::int16_t, formats::kBrrSamplesPerBlock> decoded{};
    for (std::size_t b = loop_block; b * formats::kBrrBlockSize < blocks.size(); ++b) {
        formats::decode_brr_block_dsp(
            std::span<const std::uint8_t, formats::kBrrBlockSize>(
                blocks.data() + b * formats::kBrrBlockSize, formats::kBrrBlockSize),
            again, decoded);
        for (std::size_t i = 0; i < decoded.size(); ++i)
            largest = std::max(largest, std::abs(decoded[i] - once[b * 16 + i]));
    }
    return largest;
}

TEST_P(BrrQualityEncoders, LayoutFlagsAndPadding) {
    struct Case {
        std::size_t samples;
        std::optional<std::size_t> loop_start;
        std::size_t blocks;
    };
    // Without a loop, silence runs on until the voice has played every sample (10 samples
    // past the sound at least), then comes the end block. A loop's first block comes again
    // after its last.
    const Case cases[] = {{1, {}, 2},  {6, {}, 2},  {7, {}, 3},   {16, {}, 3}, {17, {}, 3},
                          {22, {}, 3}, {23, {}, 4}, {100, 32, 8}, {100, 0, 8}, {96, 80, 7}};
    for (const auto& c : cases) {
        auto input = sine(c.samples, 20000, 23);
        auto blocks = GetParam()(input, {c.loop_start}).blocks;
        ASSERT_EQ(blocks.size(), c.blocks * formats::kBrrBlockSize);
        auto h = headers(blocks);
        EXPECT_EQ(h.blocks[0].filter, 0u);
        if (c.loop_start) {
            EXPECT_EQ(formats::encoded_loop_block(*c.loop_start), *c.loop_start / 16 + 1);
        }
        for (std::size_t b = 0; b < c.blocks; ++b) {
            bool last = b + 1 == c.blocks;
            EXPECT_EQ(h.blocks[b].end, last) << b;
            EXPECT_EQ(h.blocks[b].loop, last && c.loop_start.has_value()) << b;
        }
        // The padding is played as silence, give or take one step of its block's range.
        auto decoded = formats::decode_brr_dsp(blocks);
        ASSERT_EQ(decoded.size(), c.blocks * formats::kBrrSamplesPerBlock);
        std::size_t end = c.loop_start ? decoded.size() - 16 : decoded.size();
        for (std::size_t i = c.samples; i < end; ++i) {
            EXPECT_LE(std::abs(decoded[i]), 1 << h.blocks[i / 16].range) << i;
        }
    }
}

// The loop point's block predicts from the history the block before it leaves, so the block
// that closes the loop ends near the loop's first block's history: later passes play as the
// first, a loud sine's as near as a small step, a full-scale square's (where a value one off
// would wrap to the other rail) exactly.
TEST_P(BrrQualityEncoders, LoudLoopsPlayAlikeOnEveryPass) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> input;
        int most;
    };
    // Seven periods to the loop of 1,200 samples: no whole number of samples a period, so the
    // loop's end does not meet its start's history exactly.
    constexpr double kPeriod = 1200.0 / 7;
    std::vector<std::int16_t> rails(1600);
    for (std::size_t i = 0; i < rails.size(); ++i)
        rails[i] = std::fmod(double(i), kPeriod) < kPeriod / 2 ? 32767 : -32768;
    const Case cases[] = {{"sine", sine(1600, 20000, kPeriod), 512}, {"square", rails, 0}};
    for (const auto& c : cases) {
        auto blocks = GetParam()(c.input, {std::size_t{400}}).blocks;
        ASSERT_EQ(blocks.size(), 101 * formats::kBrrBlockSize) << c.name;
        EXPECT_LE(later_pass_difference(blocks, formats::encoded_loop_block(400)), c.most)
            << c.name;
    }
}

// The as-heard search, whose pre-emphasised square stands at the rails: later passes within
// a small step of the first.
TEST(BrrAsHeardLoops, AFullScaleSquarePlaysAlikeOnEveryPass) {
    std::vector<std::int16_t> rails(8000);
    for (std::size_t i = 0; i < rails.size(); ++i) rails[i] = i % 145 < 72 ? 32767 : -32768;
    auto blocks = formats::encode_brr_as_heard(rails, {std::size_t{4000}}).blocks;
    ASSERT_EQ(blocks.size(), 501 * formats::kBrrBlockSize);
    EXPECT_LE(later_pass_difference(blocks, formats::encoded_loop_block(4000)), 512);
}

// Three sines close in pitch, with noise of -300 to 299, all fading by a factor of e every 3000
// samples. The peaks add up to at most 21300, so the cast needs no clamp.
std::vector<std::int16_t> noisy_chord(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        double t = double(i);
        double x = 9000 * std::sin(t * 0.051) + 7000 * std::sin(t * 0.0643) +
                   5000 * std::sin(t * 0.0765) + double(int(seed >> 16) % 600 - 300);
        samples[i] = std::int16_t(x * std::exp(-t / 3000));
    }
    return samples;
}

// The beam keeps the simple search's choice for its best trail among others, so on these
// signals it ends closer; against the plain encoder it is closer on any whole blocks.
TEST(BrrQualityEncoder, CloserThanTheOthers) {
    // Lengths are multiples of 16, because the plain encoder drops an incomplete last block and
    // errors() would then run past its output.
    const std::vector<std::int16_t> inputs[] = {sine(4096, 12000, 400), noisy_chord(8192),
                                                square(4096, 74), sine(4096, 32767, 9.3)};
    for (const auto& input : inputs) {
        auto quality = squared_sum(errors(input, formats::encode_brr_quality(input, {}).blocks));
        auto simple = squared_sum(errors(input, formats::encode_brr_full_search(input, {}).blocks));
        auto plain = formats::encode_brr(input);
        auto plain_errors = errors(input, {plain.begin() + formats::kBrrPrefixSize, plain.end()});
        EXPECT_LE(quality, simple);
        EXPECT_LT(quality, squared_sum(plain_errors));
    }
}

// A beam one trail and one path wide is the simple search (ties aside); the quality
// encoder is its own widths of the beam; other widths are refused.
TEST(BrrQualityEncoder, BeamWidths) {
    const std::vector<std::int16_t> inputs[] = {noisy_chord(4096), square(2048, 74)};
    for (const auto& input : inputs) {
        // Compares total error, not bytes: when two choices are equally close, the two searches
        // may pick different blocks. The check on the quality widths below can ask for identical
        // bytes.
        EXPECT_EQ(squared_sum(errors(input, formats::encode_brr_beam(input, {1, 1}).blocks)),
                  squared_sum(errors(input, formats::encode_brr_full_search(input).blocks)));
        EXPECT_EQ(formats::encode_brr_beam(input, formats::kQualityWidths).blocks,
                  formats::encode_brr_quality(input).blocks);
    }
    EXPECT_EQ(formats::encode_brr_beam(inputs[0], {3, 3}).status,
              formats::QualityStatus::widths_not_offered);
}

// The simple search rounds each value to the nearest that the chip decodes from its history
// under the block's filter and range, the clamp and the wrap included. On loud signals the
// predictions run past the rails, so the straight line of n x 2^(range-1) bends; still no
// nibble lands nearer, unless that one would make the interpolation wrap, and no value
// chosen does.
TEST(BrrFullSearch, EachValueTheNearestTheChipDecodes) {
    const std::vector<std::int16_t> inputs[] = {square(4096, 10), square(4096, 74),
                                                sine(4096, 40000, 90), sine(4096, 32767, 7.1),
                                                noise(4096, 32000)};
    std::size_t bent = 0; // values whose block could reach a clamped or wrapped sum
    for (const auto& input : inputs) {
        auto blocks = formats::encode_brr_full_search(input).blocks;
        auto decoded = formats::decode_brr_dsp(blocks);
        formats::DspHistory history;
        for (std::size_t i = 0; i < input.size(); ++i) {
            auto header = formats::parse_brr_header(
                blocks[i / formats::kBrrSamplesPerBlock * formats::kBrrBlockSize]);
            std::int32_t step = std::int32_t{1} << (header.range - 1);
            std::int32_t predicted =
                formats::dsp_core::prediction(header.filter, history.p1, history.p2);
            std::int32_t nearest = INT32_MAX;
            std::int32_t nearest_playable = INT32_MAX;
            bool bends = false;
            for (int n = -8; n <= 7; ++n) {
                std::int32_t value =
                    formats::decode_dsp_sample(n, header.range, header.filter, history);
                std::int32_t distance = std::abs(input[i] - 2 * value);
                nearest = std::min(nearest, distance);
                if (!formats::dsp_aim::wraps(history, value))
                    nearest_playable = std::min(nearest_playable, distance);
                bends = bends || value != predicted + n * step;
            }
            std::int32_t chosen = decoded[i] / 2;
            EXPECT_FALSE(formats::dsp_aim::wraps(history, chosen)) << i;
            if (nearest_playable == nearest) {
                EXPECT_EQ(std::abs(input[i] - 2 * chosen), nearest) << i << " " << input[i];
            }
            bent += bends;
            history = {chosen, history.p1};
        }
    }
    EXPECT_GT(bent, 100u);
}

TEST_P(BrrQualityEncoders, RefusesALoopStartOffABoundary) {
    auto input = sine(64, 1000, 10);
    // 8 lies inside a block. 64 is on a boundary but equals the length of the input, so no block
    // starts there, and 80 is past the end.
    for (std::size_t start : {8u, 64u, 80u}) {
        EXPECT_EQ(GetParam()(input, {start}).status, formats::QualityStatus::loop_start_off_block)
            << start;
    }
    EXPECT_TRUE(GetParam()({}, {}).blocks.empty());
}

} // namespace
