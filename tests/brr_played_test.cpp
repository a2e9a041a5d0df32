// What the console's voice (formats/dsp_voice.h, held against libgme in dsp_voice_test.cpp)
// plays of what the search encoders write: every sample of a sound that ends loud, and at
// every pitch of the range they aim at.
#include "formats/brr.h"
#include "formats/brr_quality.h"
#include "formats/dsp_voice.h"
#include "formats/voice_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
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

// A sum of partials (Hz at 32 kHz, amplitude, decay per sample), so that what each pitch
// should play is known exactly: the partials the pitch can play, at the times its outputs
// stand for (output m is centred on decoded sample 1 + m x pitch / 0x1000).
struct Partial {
    double hertz;
    double amplitude;
    double decay = 0;
};
using Partials = std::vector<Partial>;

double value_at(const Partials& partials, double t, double highest) {
    double sum = 0;
    for (const Partial& p : partials)
        if (p.hertz < highest)
            sum += p.amplitude * std::exp(-p.decay * t) *
                   std::sin(2 * std::numbers::pi * p.hertz * t / 32000);
    return sum;
}

Samples rendered(const Partials& partials, std::size_t count, std::uint32_t pitch = 0x1000) {
    double step = pitch / 4096.0;
    // What the pitch folds back is no part of what it should play.
    double highest = pitch > 0x1000 ? 0.95 * 16000 / step : 16000;
    Samples out(pitch == 0x1000 ? count : std::size_t(double(count) / step));
    for (std::size_t m = 0; m < out.size(); ++m) {
        double t = pitch == 0x1000 ? double(m) : 1 + double(m) * step;
        out[m] = std::int16_t(std::lround(std::clamp(
            value_at(partials, t, pitch == 0x1000 ? 16000 : highest), -32768.0, 32767.0)));
    }
    return out;
}

double played_snr(const Partials& partials, std::size_t count, std::span<const std::uint8_t> blocks,
                  std::uint32_t pitch) {
    formats::VoiceSetting setting;
    setting.pitch = pitch;
    Samples wanted = rendered(partials, count, pitch);
    if (pitch == 0x1000) wanted.erase(wanted.begin()); // output m stands for input m + 1
    formats::HeardMeasure m = formats::measure_played(wanted, blocks, setting);
    return 10 * std::log10(m.signal_energy / m.noise_energy);
}

// Clips made of partials. A voice-like mix reaching 12.5 kHz, aimed at 0x0800-0x2000, plays
// at 0x0800, 0x1000 and 0x2000 clearly better than -q's stream, where the stream aimed at 0x1000
// alone falls behind -q an octave up (its pre-emphasised treble folds back); on a full-scale
// 110 Hz sine and a plucked string, whose treble is slight, it stays within 1 dB of -q (on the
// bench corpus, bench/brr-quality, it is behind -q on no clip at any of the three pitches).
TEST(BrrPlayed, TheRangeAimPlaysWellAtEachPitch) {
    Partials pluck;
    for (int k = 1; 110.0 * k < 15000; ++k) pluck.push_back({110.0 * k, 9000.0 / k, 0.0002 * k});
    const Partials voice = {{300, 7000},  {1200, 5000}, {2500, 3500}, {4100, 2500},
                            {6300, 1800}, {9000, 1200}, {12500, 800}};
    const std::pair<const char*, Partials> clips[] = {
        {"voice", voice}, {"sine", {{110, 32000}}}, {"pluck", pluck}};
    constexpr std::size_t kCount = 6000;
    formats::QualityOptions range;
    range.pitch = 0x0800;
    range.top_pitch = 0x2000;
    for (const auto& [name, partials] : clips) {
        Samples input = rendered(partials, kCount);
        auto quality = formats::encode_brr_quality(input).blocks;
        auto aimed = formats::encode_brr_as_heard(input, range).blocks;
        bool bright = std::string(name) == "voice";
        for (std::uint32_t pitch : {0x0800u, 0x1000u, 0x2000u}) {
            double q = played_snr(partials, kCount, quality, pitch);
            EXPECT_GE(played_snr(partials, kCount, aimed, pitch), bright ? q + 1 : q - 1)
                << name << " " << pitch;
        }
    }
    Samples input = rendered(voice, kCount);
    auto at_unit = formats::encode_brr_as_heard(input).blocks;
    EXPECT_LT(played_snr(voice, kCount, at_unit, 0x2000),
              played_snr(voice, kCount, formats::encode_brr_quality(input).blocks, 0x2000));
}

} // namespace
