// The render: a held note's voice is blockthaw --interpolate's, bit for bit; key-on times
// follow the tempo; channels mute; a looping song fades; memory stays bounded.
#include "player/render.h"

#include "formats/brr.h"
#include "formats/bytes.h"
#include "sample_codec/blockthaw.h"
#include "score/compiler.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns score text into the song's byte block for the renderer. A failed compile is reported with
// EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value, so the
// caller still gets a block back.
Bytes compile(const std::string& text) {
    std::ostringstream out;
    score::Compiler c(out, text);
    c.quiet = true;
    EXPECT_EQ(score::compile_song(c), 0) << out.str();
    return score::take_song(std::move(c)).block;
}

// A looping sine of 64 decoded samples a period, as a BRR sample file.
player::PlayerSample sine_sample(std::uint16_t pitch, std::uint16_t adsr) {
    // 256 samples are four whole periods of 64 and sixteen whole BRR blocks of 16, so the jump
    // from the end back to the start continues the sine in phase.
    std::vector<std::int16_t> pcm(256);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(12000 * std::sin(i * 2 * M_PI / 64));
    player::PlayerSample s;
    s.file = formats::encode_brr(pcm);
    // The last block's first byte is its header. The loop flag goes in there by OR, which keeps
    // the range, filter and end bits already set.
    s.file[s.file.size() - formats::kBrrBlockSize] |= formats::kBrrLoopFlag;
    s.loop = 0;
    s.pitch = pitch;
    s.adsr = adsr;
    return s;
}

// Only slot 0 and sample 01 are filled in; the refusal test relies on the others being empty.
player::Instruments one_instrument(const player::PlayerSample& sample) {
    player::Instruments in;
    in.record[0] = 1; // slot 0 (@32) plays sample 01
    in.samples[1] = sample;
    return in;
}

// Volume registers of 0x40 and a main volume of -128 lose no bit: each side is -voice / 2.
player::RenderOptions exact_options() {
    player::RenderOptions options;
    options.assumptions.main_volume = -128;
    return options;
}

std::vector<std::int16_t> render_all(player::Renderer& r) {
    // Two values a frame, left then right; length() counts frames, and render() is expected to
    // deliver them all in one call.
    std::vector<std::int16_t> mix(2 * r.length());
    EXPECT_EQ(r.render(mix), r.length());
    return mix;
}

TEST(PlayerRender, AHeldNoteIsBlockthawsInterpolatedVoiceBitForBit) {
    // These two values are repeated as text in the blockthaw arguments below; change both places
    // together.
    const std::uint16_t kPitch = 0x0C00, kAdsr = 0xE38A;
    auto sample = sine_sample(kPitch, kAdsr);
    // c2 at t120: a half note is one second; key-off at sample 32000. v128 of 255 is 0x40.
    auto block = compile("#WAVE 32,1; t120 @32 v128 p10 o4 c2 ;");
    auto r = player::Renderer::make(block, one_instrument(sample), exact_options());
    ASSERT_TRUE(r) << r.refusal().message;
    auto mix = render_all(**r);

    support::TempDir dir;
    support::write_bytes(dir / "in.brr", sample.file);
    // 1.00625 s at 32000 Hz is 32200 frames: the held second and 200 frames after key-off, so the
    // release is compared too.
    const std::size_t kFrames = 32200;
    std::vector<std::string> args = {"--interpolate",
                                     "--pitch",
                                     "0x0C00",
                                     "--adsr",
                                     "0xE38A",
                                     "--key-off",
                                     "1",
                                     "--seconds",
                                     "1.00625",
                                     (dir / "in.brr").string(),
                                     (dir / "out.wav").string()};
    std::ostringstream out, err;
    ASSERT_EQ(blockthaw::run(args, out, err), 0) << out.str() << err.str();
    Bytes wav = support::read_bytes(dir / "out.wav");
    // A 44-byte WAV header, then one 16-bit mono sample a frame. This check and the next keep the
    // loop's indexing inside both buffers.
    ASSERT_EQ(wav.size(), 44 + 2 * kFrames);
    ASSERT_GE(mix.size(), 2 * kFrames);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        std::int16_t voice = formats::load_s16le(&wav[44 + 2 * i]);
        // voice is promoted to int before the negation, so even -32768 gives 16384 without
        // overflow.
        if (mix[2 * i] != -voice / 2 || mix[2 * i + 1] != -voice / 2) ++differ;
    }
    EXPECT_EQ(differ, 0u);
    // Two silent outputs would also agree, so one frame in mid-note must sound. At a step of 0.75,
    // frame 16010 is about source sample 12007, some 39 into a period and clear of the zero
    // crossing at 32.
    EXPECT_NE(mix[2 * 16010], 0);
}

// The first frame at which the left side sounds after `from`.
std::size_t first_sound(const std::vector<std::int16_t>& mix, std::size_t from) {
    // Only exact zero counts as silence. A start at or past the end skips the loop and gives
    // SIZE_MAX.
    for (std::size_t i = from; i < mix.size() / 2; ++i)
        if (mix[2 * i] != 0) return i;
    return SIZE_MAX;
}

TEST(PlayerRender, NotesKeyOnAtTheSamplesTheTempoGives) {
    auto sample = sine_sample(0x1000, 0x008F); // ADSR off: full GAIN from the first sample
    // Rests of at least an eighth between the notes let each release die out first; a note
    // at units u keys on at floor(u * 40000 / tempo), the time counted from the song's start.
    struct Case {
        std::string score;
        // Must equal the tempo written in the score, as the expected frames are computed from it.
        int tempo;
        // With 192 units to a whole note, c16 r4 is 12 + 48 = 60, c3 r8 is 64 + 24, c16 r4. is 12
        // + 72 and c64 r2 is 3 + 96. In the looped score c12 r6 is 16 + 32 = 48 a pass.
        std::vector<std::int64_t> units;
    } cases[] = {
        {"t120 c16 r4 c3 r8 c16 r4. c64 r2 c;",
         120,
         {0, 60, 60 + 64 + 24, 60 + 88 + 84, 60 + 88 + 84 + 99}},
        {"t90 c16 r4 c3 r8 c16 r4. c64 r2 c;",
         90,
         {0, 60, 60 + 64 + 24, 60 + 88 + 84, 60 + 88 + 84 + 99}},
        {"t77 [3 c12 r6 ] c;", 77, {0, 48, 96, 144}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        auto block = compile("#WAVE 32,1; @32 " + c.score);
        auto r = player::Renderer::make(block, one_instrument(sample), exact_options());
        ASSERT_TRUE(r) << r.refusal().message;
        auto mix = render_all(**r);
        std::size_t from = 0;
        for (std::int64_t u : c.units) {
            // At t90 unit 60 gives 2400000 / 90 = 26666, rounded down. Multiplying the total first
            // keeps rounding errors from adding up over the notes.
            auto key_on = static_cast<std::size_t>(u * 40000 / c.tempo);
            EXPECT_EQ(first_sound(mix, from), key_on) << "unit " << u;
            // Skips the note just found: 1000 frames is the length of the shortest, c64 at t120,
            // and the loop then walks on to the first silent frame. This relies on no frame being
            // exactly zero between there and the end of the release.
            from = key_on + 1000;
            while (from < mix.size() / 2 && first_sound(mix, from) == from) ++from;
        }
    }
}

TEST(PlayerRender, KeyOnTimesMatchAVoiceRestartedAtEachNote) {
    // Each note's voice restarts at its key-on: a frame there equals the same sample's
    // first frame.
    auto sample = sine_sample(0x1000, 0x008F);
    auto single = compile("#WAVE 32,1; @32 t120 c4;");
    auto one = player::Renderer::make(single, one_instrument(sample), exact_options());
    ASSERT_TRUE(one);
    auto reference = render_all(**one);
    // These notes follow each other without rests, so first_sound cannot separate them and the
    // waveform is compared instead. The second pass of the loop leaves at the bar, skipping c32,
    // and ^12 lengthens c6 without a new key-on.
    auto block = compile("#WAVE 32,1; @32 t150 c8 c8. [2 c16 | c32 ] c6 ^12 c;");
    auto r = player::Renderer::make(block, one_instrument(sample), exact_options());
    ASSERT_TRUE(r);
    auto mix = render_all(**r);
    // Units: 24 36 12 6 12 32+16 ; at t150 a unit is 40000/150 samples.
    const std::int64_t starts[] = {0, 24, 60, 72, 78, 90, 138};
    for (std::int64_t u : starts) {
        std::size_t at = static_cast<std::size_t>(u * 40000 / 150);
        // 50 frames lie well within the shortest note, c32, which is 6 units or 1600 frames here.
        for (std::size_t k = 0; k < 50; ++k)
            ASSERT_EQ(mix[2 * (at + k)], reference[2 * k]) << "unit " << u << " frame " << k;
    }
}

TEST(PlayerRender, OnlyAndMuteLeaveOutChannelsAndStemsSumToTheMix) {
    auto sample = sine_sample(0x1000, 0x008F);
    auto block = compile("#WAVE 32,1; @32 t120 c4 ; @32 o3 r8 g4 ;");
    auto options = exact_options();
    auto whole = player::Renderer::make(block, one_instrument(sample), options);
    ASSERT_TRUE(whole);
    std::vector<std::int16_t> mix(2 * (*whole)->length());
    std::array<std::vector<std::int16_t>, 8> stem_store;
    std::array<std::span<std::int16_t>, 8> stems;
    // Each vector gets its size before the span is taken; resizing one later would leave its span
    // dangling.
    for (int i = 0; i < 8; ++i) stem_store[i].resize(mix.size()), stems[i] = stem_store[i];
    ASSERT_EQ((*whole)->render(mix, &stems), (*whole)->length());

    options.plays.fill(false);
    options.plays[1] = true;
    auto second = player::Renderer::make(block, one_instrument(sample), options);
    ASSERT_TRUE(second);
    auto alone = render_all(**second);
    // The two renders need not be equally long, as they play different channels, so only the
    // common part is compared.
    std::size_t n = std::min(alone.size(), mix.size());
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(alone[i], stem_store[1][i]) << i;
        // The plain sum holds only while the mix does not clip. Each stem peaks near 12000 / 2 =
        // 6000, so two stay far below 32767.
        ASSERT_EQ(mix[i], stem_store[0][i] + stem_store[1][i]) << i;
    }
    // The r8 before channel 1's note is 24 units, and 24 * 40000 / 120 = 8000.
    EXPECT_EQ(first_sound(alone, 0), 8000u);
}

TEST(PlayerRender, ALoopingSongPlaysItsLoopsThenFades) {
    auto sample = sine_sample(0x1000, 0x008F);
    auto block = compile("#WAVE 32,1; @32 t120 $ c4 ;");
    auto options = exact_options();
    options.loops = 3;
    options.fade_seconds = 1;
    auto r = player::Renderer::make(block, one_instrument(sample), options);
    ASSERT_TRUE(r);
    // Three passes of a quarter note at 16000 frames each, then one second of fade: 80000 frames
    // in all.
    EXPECT_EQ((*r)->length(), 3u * 16000 + 32000);
    auto mix = render_all(**r);
    // Largest left-side magnitude in frames from up to but not including to. Widening to int first
    // lets abs take -32768.
    auto peak = [&](std::size_t from, std::size_t to) {
        int p = 0;
        for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(int(mix[2 * i])));
        return p;
    };
    int full = peak(0, 16000);
    // Without this floor a silent render would satisfy the two fade checks below.
    EXPECT_GT(full, 2000);
    // The fade starts at frame 48000, so its middle is 64000. The 2000-frame window spans many
    // sine periods and is sure to include crests.
    EXPECT_NEAR(peak(48000 + 15000, 48000 + 17000), full / 2, full / 10);
    // In the last 400 of 32000 fade frames a linear gain is at most 1/80, below the 1/50 allowed.
    EXPECT_LT(peak(80000 - 400, 80000), full / 50);
}

TEST(PlayerRender, RefusesASlotWithoutASampleAndSilencesAnUnplayableOne) {
    auto sample = sine_sample(0x1000, 0x008F);
    // The score sets up slot 0 but plays slot 1, which has no sample.
    auto block = compile("#WAVE 32,1; @33 c;");
    auto r = player::Renderer::make(block, one_instrument(sample), {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.refusal().message.find("instrument 33"), std::string::npos) << r.refusal().message;
    auto two = one_instrument(sample);
    two.record[0] = 2; // as #WAVE 32,2 sets it
    auto unknown = player::Renderer::make(compile("@32 c;"), two, {});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.refusal().message.find("sample 02"), std::string::npos);

    auto cut = sample;
    // The dropped block carried the end flag. Unlike the two cases above, making the renderer
    // succeeds and the notes are rendered as silence.
    cut.file.resize(cut.file.size() - formats::kBrrBlockSize); // its end block is gone
    auto silent = player::Renderer::make(compile("#WAVE 32,1; @32 c c;"), one_instrument(cut), {});
    ASSERT_TRUE(silent) << silent.refusal().message;
    auto mix = render_all(**silent);
    EXPECT_EQ(first_sound(mix, 0), SIZE_MAX);
    ASSERT_EQ((*silent)->not_played().size(), 1u);
    // Both notes fall under one entry, which counts them instead of listing each.
    EXPECT_EQ((*silent)->not_played()[0].count, 2);
    EXPECT_NE((*silent)->not_played()[0].what.find("sample 01"), std::string::npos);
}

} // namespace
