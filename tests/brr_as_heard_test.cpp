// The encoder that aims at what the console plays (the decoding through the DSP's Gaussian
// interpolation at pitch 0x1000), and the interpolation wrap that no quality encoder makes.
#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_aim.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_quality.h"
#include "formats/bytes.h"
#include "tests/codec_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace codec_fixtures;
// Full scale, both rails: a square, and a sweep from 50 Hz to 12 kHz (at 32 kHz).
Samples square(std::size_t count, std::size_t period) {
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = i % period < period / 2 ? 32767 : -32768;
    return samples;
}

Samples sweep(std::size_t count) {
    Samples samples(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double frequency = (50 + (12000 - 50) * double(i) / double(count)) / 32000;
        phase += 2 * std::numbers::pi * frequency;
        samples[i] =
            std::int16_t(std::clamp(std::lround(32767 * std::sin(phase)), -32768L, 32767L));
    }
    return samples;
}

formats::HeardMeasure heard(const Samples& input, const std::vector<std::uint8_t>& blocks) {
    return formats::measure_as_heard(input, formats::decode_brr_dsp(blocks));
}

double snr(const formats::HeardMeasure& m) {
    return 10 * std::log10(m.signal_energy / m.noise_energy);
}

TEST(BrrAsHeard, BeatsTheQualityEncoderAsHeardOnABrightClip) {
    // A voice-like mix with much of its energy above 4 kHz, where the interpolation takes
    // 1 to 11 dB away.
    Samples bright = mix(8192, {{6000, 0.02}, {5000, 0.17}, {4000, 0.29}, {2000, 0.41}}, 300);
    auto as_heard = heard(bright, formats::encode_brr_as_heard(bright).blocks);
    auto quality = heard(bright, formats::encode_brr_quality(bright).blocks);
    EXPECT_EQ(as_heard.delay, 2u);
    EXPECT_GT(snr(as_heard), snr(quality) + 6) << snr(as_heard) << " " << snr(quality);
    EXPECT_EQ(as_heard.wraps, 0u);
}

TEST(BrrAsHeard, KeepsASlowSineClean) {
    Samples slow = mix(8192, {{12000, 1.0 / 400}});
    auto m = heard(slow, formats::encode_brr_as_heard(slow).blocks);
    EXPECT_GT(snr(m), 50);
    EXPECT_LT(m.largest_error, 200);
    // And what it plays does not wander: as heard, at least as close as the quality
    // encoder's stream played.
    EXPECT_GE(snr(m), snr(heard(slow, formats::encode_brr_quality(slow).blocks)));
}

TEST(BrrAsHeard, LayoutAndFlagsAsTheQualityEncoders) {
    Samples input = mix(100, {{20000, 1.0 / 23}});
    // The loop's first block (block 2) comes again after its last.
    auto blocks = formats::encode_brr_as_heard(input, {32}).blocks;
    ASSERT_EQ(blocks.size(), 8 * formats::kBrrBlockSize);
    for (std::size_t b = 0; b < 8; ++b) {
        auto header = formats::parse_brr_header(blocks[b * formats::kBrrBlockSize]);
        if (b == 0) {
            EXPECT_EQ(header.filter, 0u) << b;
        }
        EXPECT_EQ(header.end, b == 7) << b;
        EXPECT_EQ(header.loop, b == 7) << b;
    }
    EXPECT_EQ(formats::encode_brr_as_heard(input, {8}).status,
              formats::QualityStatus::loop_start_off_block);
    EXPECT_TRUE(formats::encode_brr_as_heard({}).blocks.empty());
}

// A 220 Hz square (not a whole number of samples a period) at half and at full scale, where
// the pre-emphasised stream the search aims at would pass full scale: as heard, the encoder
// comes within 0.5 dB of the plain search over every filter and range, which takes no
// shortcut in choosing a block.
TEST(BrrAsHeard, NoWorseThanThePlainSearchOnSquares) {
    for (double amplitude : {16384.0, 32767.0}) {
        Samples input(8192);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = std::int16_t(std::fmod(i * 220.0 / 32000, 1) < 0.5 ? amplitude : -amplitude);
        double ours = snr(heard(input, formats::encode_brr_as_heard(input).blocks));
        double plain = snr(heard(input, formats::encode_brr_as_heard_plain(input).blocks));
        EXPECT_GE(ours, plain - 0.5) << amplitude;
        // The reference is an encoding worth the name, not a stream that gives up.
        EXPECT_GT(plain, 20) << amplitude;
    }
}

// Played as they are, these signals make the DSP's first three products leave 16 bits; no
// quality encoder's stream does.
TEST(BrrInterpolationWrap, NeverFromTheQualityEncoders) {
    const Samples inputs[] = {square(4096, 64), square(4096, 10), square(4096, 300),
                              mix(4096, {{40000, 1.0 / 90}}), sweep(16384)};
    using Encoder =
        formats::Encoded (*)(std::span<const std::int16_t>, const formats::QualityOptions&);
    const std::pair<const char*, Encoder> encoders[] = {
        {"quality", &formats::encode_brr_quality},
        {"as heard", &formats::encode_brr_as_heard},
        {"simple search", &formats::encode_brr_full_search},
        {"plain as-heard search", &formats::encode_brr_as_heard_plain}};
    for (std::size_t k = 0; k < std::size(inputs); ++k) {
        EXPECT_GT(formats::measure_as_heard(inputs[k], inputs[k]).wraps, 0u) << k;
        for (auto [name, encode] : encoders) {
            auto blocks = encode(inputs[k], {}).blocks;
            EXPECT_EQ(heard(inputs[k], blocks).wraps, 0u) << name << " " << k;
            // A loop back to the start changes nothing in that.
            EXPECT_EQ(heard(inputs[k], encode(inputs[k], {0}).blocks).wraps, 0u)
                << name << " " << k;
        }
    }
}

} // namespace

namespace {

// The level (dB) of a tone of this many cycles per sample after the low-pass, away from the
// ends where the filter lacks its neighbours.
double band_gain_db(double cycles, std::uint32_t pitch) {
    std::vector<std::int32_t> tone(4096);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int32_t(std::lround(16000 * std::sin(2 * std::numbers::pi * cycles * i)));
    std::vector<std::int32_t> out = formats::dsp_aim::playable_band(tone, pitch);
    double in_power = 0, out_power = 0;
    for (std::size_t i = 512; i < tone.size() - 512; ++i) {
        in_power += double(tone[i]) * tone[i];
        out_power += double(out[i]) * out[i];
    }
    return 10 * std::log10(std::max(out_power, 1.0) / in_power);
}

} // namespace

// Above pitch 0x1000 what would fold back is left out of the aim; what the pitch plays stays.
TEST(BrrAsHeard, AimsOnlyAtTheBandThePitchPlays) {
    std::vector<std::int32_t> ramp = {-32768, -5, 0, 7, 32767, 1200};
    EXPECT_EQ(formats::dsp_aim::playable_band(ramp, 0x1000), ramp);
    EXPECT_EQ(formats::dsp_aim::playable_band(ramp, 0x0400), ramp);
    struct Case {
        std::uint32_t pitch;
        double cycles; // per sample of the input
        double low, high;
    };
    const Case cases[] = {
        {0x2000, 1000.0 / 32000, -0.1, 0.1},  {0x2000, 6000.0 / 32000, -0.1, 0.1},
        {0x2000, 10000.0 / 32000, -200, -60}, {0x2000, 15000.0 / 32000, -200, -60},
        {0x3FFF, 3000.0 / 32000, -0.1, 0.1},  {0x3FFF, 5000.0 / 32000, -200, -60},
    };
    for (const Case& c : cases) {
        double gain = band_gain_db(c.cycles, c.pitch);
        EXPECT_GE(gain, c.low) << c.pitch << " " << c.cycles * 32000;
        EXPECT_LE(gain, c.high) << c.pitch << " " << c.cycles * 32000;
    }
}

// At 0x1000 the pitch changes nothing; above it the encoding differs, for a tone whose
// harmonics reach past the band.
TEST(BrrAsHeard, PitchOneSampleAStepIsTheDefault) {
    Samples input = square(2048, 146);
    formats::QualityOptions unit;
    formats::QualityOptions fast;
    fast.pitch = 0x2000;
    EXPECT_EQ(formats::encode_brr_as_heard(input).blocks,
              formats::encode_brr_as_heard(input, unit).blocks);
    EXPECT_NE(formats::encode_brr_as_heard(input, fast).blocks,
              formats::encode_brr_as_heard(input).blocks);
}
