// The sequence player against libgme (a bench oracle only): a 3-minute song of 8 channels
// rendered by the player, and the same length of an SPC snapshot with 8 voices keyed on
// played by libgme's emulation, in the same run. The counter x_realtime is seconds of music
// made per second of CPU.
#include "formats/brr.h"
#include "player/render.h"
#include "score/compiler.h"

#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSongSeconds = 180;
constexpr std::size_t kFrames = kSongSeconds * 32000;
constexpr std::size_t kPiece = 4096;

// A looping tone of 1,024 decoded samples (64 blocks).
Bytes tone() {
    std::vector<std::int16_t> pcm(1024);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI / 64) +
                                           3000 * std::sin(i * 2 * M_PI / 16));
    Bytes file = formats::encode_brr(pcm);
    file[file.size() - formats::kBrrBlockSize] |= formats::kBrrLoopFlag;
    return file;
}

// Eight channels of eighth notes at t120 (8 a second), 180 seconds: 45 bars, each a loop
// of 4 passes of 8 notes, with rests, ties and octave steps.
std::string score() {
    std::string text = "#WAVE 32,1;\n";
    const char* phrases[] = {"c8 d8 e8 f8 g8 a8 b8 > c8 <",
                             "e8 g8 r8 g8 ^8 e8 c8 r8",
                             "o3 c4 g4 c4 g4 o4",
                             "a8 a8 > c8 < a8 g8 e8 d8 c8",
                             "r8 c16 d16 e8 r8 g8 r8 e8 r8",
                             "c12 e12 g12 c12 e12 g12 c4 r4",
                             "o5 c8 r8 c8 r8 c8 r8 c8 r8 o4",
                             "g8. a16 g8 f8 e8 d8 c4"};
    for (int ch = 0; ch < 8; ++ch)
        text += "t120 @32 v" + std::to_string(100 + 10 * ch) + " p" + std::to_string(2 * ch + 3) +
                " o4 [45 [4 " + phrases[ch] + " ] ] ;\n";
    return text;
}

void BM_PlayerRender3MinSong8Channels(benchmark::State& state) {
    std::ostringstream messages;
    score::Compiler c(messages, score());
    c.quiet = true;
    if (score::compile_song(c) != 0) return state.SkipWithError("the score does not compile");
    score::Song song = score::take_song(std::move(c));
    player::Instruments instruments;
    instruments.record = song.instrument_record;
    instruments.samples[1] = {tone(), 0, 0x1000, 0xE08F};
    std::vector<std::int16_t> mix(2 * kPiece);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        player::RenderOptions options;
        options.seconds = kSongSeconds;
        auto r = player::Renderer::make(song.block, instruments, options);
        if (!r) return state.SkipWithError("refused");
        while (std::size_t n = (*r)->render(mix)) frames += n;
        benchmark::DoNotOptimize(mix.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / 32000, benchmark::Counter::kIsRate);
}

// An SPC snapshot: the tone in APU RAM, each of the 8 voices keyed on at its own pitch, with
// the same ADSR, volume 0x40 and echo off; the processor spins.
Bytes snapshot() {
    constexpr std::size_t kRam = 0x100, kDsp = 0x10100, kSpcSize = 0x10200;
    constexpr std::uint16_t kProgram = 0x0200, kDirectory = 0x0300, kSampleAt = 0x0400;
    Bytes spc(kSpcSize, 0), blocks = tone();
    const char* id = "SNES-SPC700 Sound File Data v0.30";
    std::memcpy(spc.data(), id, std::strlen(id));
    spc[0x21] = spc[0x22] = 26;
    spc[0x23] = 27;
    spc[0x24] = 30;
    spc[0x25] = kProgram & 0xFF, spc[0x26] = kProgram >> 8;
    spc[0x2B] = 0xEF;
    std::uint8_t* ram = &spc[kRam];
    ram[kProgram] = 0x2F, ram[kProgram + 1] = 0xFE; // bra *
    ram[kDirectory] = kSampleAt & 0xFF, ram[kDirectory + 1] = kSampleAt >> 8;
    ram[kDirectory + 2] = kSampleAt & 0xFF, ram[kDirectory + 3] = kSampleAt >> 8;
    std::copy(blocks.begin() + 2, blocks.end(), ram + kSampleAt);
    std::uint8_t* dsp = &spc[kDsp];
    for (int v = 0; v < 8; ++v) {
        std::uint8_t* voice = dsp + 0x10 * v;
        voice[0x00] = voice[0x01] = 0x40;
        std::uint32_t pitch = 0x1000 + 0x180 * v; // as the song's notes: o4c is 0x1000
        voice[0x02] = pitch & 0xFF, voice[0x03] = std::uint8_t(pitch >> 8);
        voice[0x05] = 0x8F, voice[0x06] = 0xE0, voice[0x07] = 0x7F;
    }
    dsp[0x0C] = dsp[0x1C] = 0x7F;
    dsp[0x4C] = 0xFF; // key on all eight
    dsp[0x6C] = 0x20;
    dsp[0x5D] = kDirectory >> 8;
    return spc;
}

void BM_GmeSpc3Min8VoicesKeyed(benchmark::State& state) {
    Bytes spc = snapshot();
    std::vector<short> stereo(2 * kPiece);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        Music_Emu* emu = nullptr;
        if (gme_open_data(spc.data(), long(spc.size()), &emu, 32000) != nullptr)
            return state.SkipWithError("libgme refused the snapshot");
        gme_ignore_silence(emu, 1);
        if (gme_start_track(emu, 0) != nullptr) return state.SkipWithError("no track");
        for (std::size_t done = 0; done < kFrames; done += kPiece) {
            if (gme_play(emu, int(stereo.size()), stereo.data()) != nullptr) break;
            frames += kPiece;
        }
        benchmark::DoNotOptimize(stereo.data());
        gme_delete(emu);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / 32000, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_PlayerRender3MinSong8Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GmeSpc3Min8VoicesKeyed)->Unit(benchmark::kMillisecond);
