// The fixtures of the soundtrack tests: a small game image and a whole one, compiled scores,
// BRR sample files, and an image exported into a scratch folder beside it.
#pragma once

#include "soundtrack/soundtrack.h"

#include "formats/brr.h"
#include "formats/bytes.h"
#include "score/compiler.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace soundtrack_fixtures {

using support::Bytes;
using support::RomImage;
using Args = std::vector<std::string>;
namespace layout = support::rom_layout;

constexpr std::uint32_t kSong0 = 0x80000;
constexpr std::uint32_t kSong1 = 0x81000;
constexpr std::uint32_t kSample1 = 0x90000;
constexpr std::uint32_t kSample2 = 0x90100;
constexpr std::uint32_t kFreeFirst = 0xE0000;

struct Compiled {
    Bytes block;
    Bytes instrument, drum;
};

inline Compiled compile(const std::string& score) {
    std::ostringstream messages;
    score::Compiler c(messages, score);
    c.quiet = true;
    EXPECT_EQ(score::compile_song(c), 0) << messages.str();
    score::Song song = score::take_song(std::move(c));
    return {song.block,
            {song.instrument_record.begin(), song.instrument_record.end()},
            {song.drum_record.begin(), song.drum_record.end()}};
}

// A BRR sample file; one that loops has the loop flag on its last block.
inline Bytes brr(std::size_t blocks, std::uint8_t seed, bool loops = false) {
    Bytes body = support::pattern(blocks * formats::kBrrBlockSize, seed);
    for (std::size_t k = 0; k < blocks; ++k) body[k * formats::kBrrBlockSize] = 0xB0;
    body[(blocks - 1) * formats::kBrrBlockSize] |= formats::kBrrEndFlag;
    if (loops) body[(blocks - 1) * formats::kBrrBlockSize] |= formats::kBrrLoopFlag;
    return support::length_prefixed(body);
}

inline const std::string kSmallScore =
    "#WAVE 33,2;\n#DRUM a+,1,2,3;\nt120 @33 p 0 [2 c8 | d4. ] $ e ;\n;";
inline const std::string kOtherScore = "#WAVE 32,1;\nt90 @32 o4 c4 e4 g4 ;\n;";

// A game-layout image: two songs and two samples (the first plays once, the second loops from
// its third block), every record and word set, and zeros (declared free by some tests) at
// 0xE0000.
inline RomImage game() {
    Compiled a = compile(kSmallScore), b = compile(kOtherScore);
    RomImage rom;
    rom.song_count(2)
        .song(0, kSong0, a.block)
        .instrument_record(0, a.instrument)
        .drum_record(0, a.drum)
        .volume(0, 0x1234)
        .song(1, kSong1, b.block)
        .instrument_record(1, b.instrument)
        .drum_record(1, b.drum)
        .volume(1, 0x00C0)
        .sample(0, kSample1, brr(3, 0x10))
        .sample(1, kSample2, brr(5, 0x20, true));
    rom.sample_loop(0, 9).sample_pitch(0, 0x1000).sample_adsr(0, 0x8FE0);
    rom.sample_loop(1, 18).sample_pitch(1, 0x0F00).sample_adsr(1, 0x8FE1);
    return rom;
}

// A whole game: 83 songs, each its own tune, and all 62 samples, 1 to 62 blocks long.
inline RomImage full_game() {
    constexpr int kSongs = 83;
    RomImage rom;
    rom.song_count(kSongs);
    const char* notes[] = {"c4 e4 g4", "d8 f8 a4", "e4. g16 b16", "f2 c4"};
    for (int i = 0; i < kSongs; ++i) {
        std::string score = "#WAVE " + std::to_string(32 + i % 4) + "," +
                            std::to_string(1 + i % 3) + ";\nt" + std::to_string(60 + i) + " @" +
                            std::to_string(32 + i % 4) + " o" + std::to_string(3 + i % 3) + " " +
                            notes[i % 4] + (i % 2 ? " ;\n" : " ;\no4 c4 r4 ;\n") + ";";
        Compiled song = compile(score);
        rom.song(i, kSong0 + 0x100 * std::uint32_t(i), song.block)
            .instrument_record(i, song.instrument)
            .drum_record(i, song.drum)
            .volume(i, std::uint16_t(0x100 + i));
    }
    for (int k = 0; k < layout::kSampleCount; ++k) {
        rom.sample(k, kSample1 + 0x240 * std::uint32_t(k),
                   brr(std::size_t(k + 1), std::uint8_t(k)));
        rom.sample_loop(k, std::uint16_t(9 * (k / 2)))
            .sample_pitch(k, std::uint16_t(0x1000 + k))
            .sample_adsr(k, std::uint16_t(0x8F00 + k));
    }
    return rom;
}

// 24-bit little-endian PCM of 16-bit values: the low byte zero.
inline Bytes wide_pcm(const std::vector<std::int16_t>& samples) {
    Bytes data;
    for (std::int16_t v : samples)
        data.insert(data.end(), {0, std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 0xFF)});
    return data;
}

struct Ran {
    int status;
    std::string out, err;
};

inline Ran soundtrack_run(const Args& args) {
    std::ostringstream out, err;
    int status = soundtrack::run(args, out, err);
    return {status, out.str(), err.str()};
}

// An image exported into music/ beside it.
struct Scratch {
    support::TempDir dir;
    std::string rom = (dir / "game.rom").string();
    std::string music = (dir / "music").string();
    std::string manifest = (dir / "music" / "soundtrack.toml").string();
    Bytes original;

    explicit Scratch(const RomImage& image = game()) {
        original = image.bytes();
        EXPECT_TRUE(image.write(rom));
        Ran exported = soundtrack_run({"export", rom, music});
        EXPECT_EQ(exported.status, 0) << exported.out << exported.err;
    }
    Bytes image() const { return support::read_bytes(rom); }
    void set_free(const std::string& ranges) {
        std::string text = support::read_text(manifest);
        std::size_t at = text.find("free = []");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 9, "free = [" + ranges + "]");
        support::write_text(manifest, text);
    }
};

} // namespace soundtrack_fixtures
