// What the console's voice (formats/dsp_voice.h, held against libgme in dsp_voice_test.cpp)
// plays of what the search encoders write: every sample of a sound that ends loud, and at
// every pitch of the range they aim at.
#include "formats/brr.h"
#include "formats/brr_quality.h"
#include "formats/dsp_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

Samples sine(std::size_t count, double amplitude, double period) {
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            std::int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / period)));
    return samples;
}

// Every output of the voice, from key-on until it falls silent.
Samples play(std::span<const std::uint8_t> blocks, std::uint32_t pitch) {
    formats::VoiceSetting setting;
    setting.pitch = pitch;
    formats::DspVoice voice(blocks, setting);
    Samples out;
    while (auto sample = voice.next()) out.push_back(*sample);
    return out;
}

// The decoded sample under the heaviest tap of the voice's last output: output m reads four
// samples from (m x pitch) >> 12, the second of them weighed most.
std::size_t last_played(std::size_t outputs, std::uint32_t pitch) {
    return std::size_t((std::uint64_t(outputs - 1) * pitch) >> 12) + 1;
}

using Encoder = formats::Encoded (*)(std::span<const std::int16_t>, const formats::QualityOptions&);

formats::Encoded as_heard_range(std::span<const std::int16_t> samples,
                                const formats::QualityOptions&) {
    formats::QualityOptions range;
    range.pitch = 0x0800;
    range.top_pitch = 0x2000;
    return formats::encode_brr_as_heard(samples, range);
}

// A 440 Hz sine at full swing to its last sample, of every length modulo a block: each added
// mode plays it to its last sample at every pitch, where the default encoder's end block
// leaves 10 to 26 samples unplayed.
TEST(BrrPlayed, ALoudEndIsPlayedToTheLastSample) {
    const std::pair<const char*, Encoder> encoders[] = {{"quality", &formats::encode_brr_quality},
                                                        {"as heard", &formats::encode_brr_as_heard},
                                                        {"as heard over a range", &as_heard_range}};
    for (std::size_t count = 1600; count < 1616; ++count) {
        Samples input = sine(count, 20000, 32000.0 / 440);
        input.back() = 20000;
        std::vector<std::uint8_t> plain = formats::encode_brr(input);
        for (std::uint32_t pitch : {0x0100u, 0x0800u, 0x1000u, 0x2000u, 0x3FFFu}) {
            std::vector<std::uint8_t> plain_blocks(plain.begin() + 2, plain.end());
            EXPECT_LT(last_played(play(plain_blocks, pitch).size(), pitch) + 9, count) << pitch;
            for (const auto& [name, encode] : encoders) {
                auto blocks = encode(input, {}).blocks;
                EXPECT_GE(last_played(play(blocks, pitch).size(), pitch), count - 1)
                    << name << " " << count << " " << pitch;
            }
        }
        // At 0x1000 output m stands for input m + 1, and the last one sounds as it should.
        Samples played = play(formats::encode_brr_quality(input).blocks, 0x1000);
        ASSERT_GE(played.size(), count - 1);
        double wanted = (370.0 * input[count - 2] + 1305.0 * input[count - 1]) / 2048;
        EXPECT_NEAR(played[count - 2], wanted, 1000) << count;
    }
}

} // namespace
