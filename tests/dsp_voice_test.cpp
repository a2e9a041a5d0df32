// The console's voice (formats/dsp_voice.h) held against an independent emulation of the
// sound DSP: libgme's SPC player, fed a snapshot in which voice 0 has just been keyed on.
#include "formats/brr.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/dsp_voice.h"

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRam = 0x100, kDsp = 0x10100, kSpcSize = 0x10200;
constexpr std::uint16_t kProgram = 0x0200, kDirectory = 0x0300, kSampleAt = 0x0400;

struct Voice {
    std::uint32_t pitch = 0x1000;
    std::size_t loop_block = 0;
    // ADSR1, ADSR2, GAIN; the default holds the envelope at 0x7F0.
    std::uint8_t adsr1 = 0, adsr2 = 0, gain = 0x7F;
};

// A snapshot: the sample in APU RAM, directory entry 0 for it, voice 0 keyed on with the
// pitch and envelope under test, volume 0x40 and main volume -128 (no bit lost), echo off,
// and voice 1 (never keyed on) taking pitch modulation from voice 0, which makes libgme
// interpolate voice 0 exactly. The processor runs `program`, by default one branch that spins.
const Bytes kSpin = {0x2F, 0xFE}; // bra *

Bytes snapshot(const Bytes& blocks, const Voice& v, const Bytes& program) {
    Bytes spc(kSpcSize, 0);
    const char* id = "SNES-SPC700 Sound File Data v0.30";
    std::memcpy(spc.data(), id, std::strlen(id));
    spc[0x21] = spc[0x22] = 26;
    spc[0x23] = 27; // no tag
    spc[0x24] = 30;
    spc[0x25] = kProgram & 0xFF, spc[0x26] = kProgram >> 8;
    spc[0x2B] = 0xEF; // stack pointer
    std::uint8_t* ram = &spc[kRam];
    std::copy(program.begin(), program.end(), ram + kProgram);
    std::uint16_t loop = kSampleAt + std::uint16_t(v.loop_block * formats::kBrrBlockSize);
    ram[kDirectory] = kSampleAt & 0xFF, ram[kDirectory + 1] = kSampleAt >> 8;
    ram[kDirectory + 2] = loop & 0xFF, ram[kDirectory + 3] = loop >> 8;
    std::copy(blocks.begin(), blocks.end(), ram + kSampleAt);
    std::uint8_t* dsp = &spc[kDsp];
    dsp[0x00] = dsp[0x01] = 0x40;
    dsp[0x02] = v.pitch & 0xFF, dsp[0x03] = std::uint8_t(v.pitch >> 8);
    dsp[0x05] = v.adsr1, dsp[0x06] = v.adsr2, dsp[0x07] = v.gain;
    dsp[0x0C] = dsp[0x1C] = 0x80;
    dsp[0x4C] = 0x01; // key on voice 0
    dsp[0x6C] = 0x20; // echo writes off
    dsp[0x2D] = 0x02;
    dsp[0x5D] = kDirectory >> 8;
    dsp[0x6D] = 0xFE;
    return spc;
}

// libgme scales its output by 1.4 as (s x 358) >> 8; the voice sample t left it as -t / 2.
std::int16_t undo_gain(std::int16_t out) {
    int guess = out * 256 / 358;
    for (int s = guess - 2; s <= guess + 2; ++s)
        if ((s * 358) >> 8 == out) return static_cast<std::int16_t>(-2 * s);
    ADD_FAILURE() << "no sample gives " << out;
    return 0;
}

// The first `count` samples that libgme plays, the key-on's silent lead-in included.
std::vector<std::int16_t> oracle(const Bytes& blocks, const Voice& v, std::size_t count,
                                 const Bytes& program = kSpin) {
    Bytes spc = snapshot(blocks, v, program);
    Music_Emu* emu = nullptr;
    EXPECT_EQ(gme_open_data(spc.data(), long(spc.size()), &emu, 32000), nullptr);
    if (emu == nullptr) return {};
    gme_ignore_silence(emu, 1);
    EXPECT_EQ(gme_start_track(emu, 0), nullptr);
    std::vector<short> stereo(count * 2);
    EXPECT_EQ(gme_play(emu, int(stereo.size()), stereo.data()), nullptr);
    gme_delete(emu);
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = undo_gain(stereo[2 * i]);
    return out;
}

// Ours: every voice sample after the envelope, until the voice is silenced or count.
std::vector<std::int16_t> ours(const Bytes& blocks, const Voice& v, std::size_t count,
                               std::optional<std::uint64_t> key_off = std::nullopt) {
    formats::VoiceSetting setting;
    setting.key_off = key_off;
    setting.pitch = v.pitch;
    setting.loop_block = v.loop_block;
    bool adsr = (v.adsr1 & 0x80) != 0;
    setting.envelope = {adsr ? formats::EnvelopeSetting::Kind::adsr
                             : formats::EnvelopeSetting::Kind::gain,
                        std::uint16_t(v.adsr1 | v.adsr2 << 8), v.gain};
    formats::DspVoice voice(blocks, setting);
    std::vector<std::int16_t> out;
    while (out.size() < count) {
        auto s = voice.next();
        if (!s) break;
        out.push_back(*s);
    }
    return out;
}

// Blocks of random nibbles with the given range and filter sequence; the last has the end
// flag (and the loop flag when asked).
Bytes random_blocks(std::size_t count, std::uint32_t seed, bool loop, bool full_scale = false) {
    std::mt19937 rng(seed);
    Bytes out;
    for (std::size_t b = 0; b < count; ++b) {
        unsigned range = full_scale ? 12 : rng() % 13, filter = b == 0 ? 0 : rng() % 4;
        out.push_back(std::uint8_t(range << 4 | filter << 2));
        for (int k = 0; k < 8; ++k) out.push_back(std::uint8_t(rng()));
    }
    out[out.size() - 9] |= formats::kBrrEndFlag | (loop ? formats::kBrrLoopFlag : 0);
    return out;
}

// A sound encoded plainly (filter 0) into blocks.
Bytes encoded(const std::vector<std::int16_t>& samples) {
    Bytes file = formats::encode_brr(samples);
    return Bytes(file.begin() + formats::kBrrPrefixSize, file.end());
}

// The key-on's lead-in: libgme's voice sample 0 is its output number kLeadIn.
constexpr std::size_t kLeadIn = 11;

void expect_same(const Bytes& blocks, const Voice& v, std::size_t count, const std::string& what) {
    auto heard = oracle(blocks, v, count + kLeadIn + 64);
    auto mine = ours(blocks, v, count);
    std::size_t first_difference = mine.size();
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (heard[kLeadIn + i] != mine[i]) {
            first_difference = i;
            break;
        }
    EXPECT_EQ(first_difference, mine.size()) << what << ": " << mine.size() << " samples";
    // After a silenced voice, the oracle stays silent.
    if (mine.size() < count) {
        for (std::size_t i = kLeadIn + mine.size(); i < heard.size(); ++i)
            ASSERT_EQ(heard[i], 0) << what << " at " << i - kLeadIn;
    }
}

const std::uint32_t kPitches[] = {0x0001, 0x0400, 0x0800, 0x0C35, 0x1000,
                                  0x1234, 0x2000, 0x2AAA, 0x3000, 0x3FFF};

std::vector<std::int16_t> sine(std::size_t count, double period, double amplitude) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::int16_t(std::lround(amplitude * std::sin(6.283185307179586 * i / period)));
    return out;
}

std::vector<std::int16_t> square(std::size_t count, std::size_t half) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = (i / half) % 2 == 0 ? 32767 : -32768;
    return out;
}

std::vector<std::int16_t> noise(std::size_t count) {
    std::mt19937 rng(7);
    std::vector<std::int16_t> out(count);
    for (auto& s : out) s = std::int16_t(rng());
    return out;
}

// Start, pitch stepping and the end where the DSP silences the voice, at pitches that divide
// 0x3000 and pitches that do not, on sounds that wrap the interpolation and sounds that do not.
TEST(DspVoiceAgainstLibgme, NonLoopingSampleAtEveryPitch) {
    struct Sound {
        const char* name;
        Bytes blocks;
    };
    const Sound sounds[] = {
        {"slow sine", encoded(sine(320, 97.3, 12000))},
        {"full-scale square", encoded(square(320, 24))},
        {"white noise", encoded(noise(320))},
        {"random blocks", random_blocks(20, 3, false)},
        {"one block", random_blocks(1, 4, false)},
        {"two blocks", random_blocks(2, 5, false)},
    };
    for (const Sound& sound : sounds)
        for (std::uint32_t pitch : kPitches) {
            Voice v;
            v.pitch = pitch;
            std::size_t count = pitch < 0x100 ? 3000 : 20000;
            expect_same(sound.blocks, v, count,
                        std::string(sound.name) + " at " + std::to_string(pitch));
        }
}

// Every range and filter, full-scale nibbles included.
TEST(DspVoiceAgainstLibgme, RandomBlocksOfEveryRangeAndFilter) {
    for (std::uint32_t seed = 10; seed < 16; ++seed)
        for (std::uint32_t pitch : {0x0F00u, 0x1000u, 0x1777u, 0x2000u}) {
            Voice v;
            v.pitch = pitch;
            expect_same(random_blocks(40, seed, false, seed % 2 == 0), v, 20000,
                        "seed " + std::to_string(seed));
        }
}

// A block with the end and loop flags sends the decoder back to the loop block, its history
// carried; the voice plays on for several seconds.
TEST(DspVoiceAgainstLibgme, LoopingSamplePlaysOn) {
    Bytes blocks = random_blocks(12, 21, true);
    for (std::size_t loop_block : {std::size_t{0}, std::size_t{5}, std::size_t{11}})
        for (std::uint32_t pitch : {0x0800u, 0x1000u, 0x1C3Du, 0x3FFFu}) {
            Voice v;
            v.pitch = pitch;
            v.loop_block = loop_block;
            std::size_t count = 3 * 32000;
            auto mine = ours(blocks, v, count);
            EXPECT_EQ(mine.size(), count);
            expect_same(blocks, v, count, "loop at block " + std::to_string(loop_block));
        }
}

// ADSR and GAIN: attack, decay to the sustain level, sustain, the rate counter's phase, and
// the GAIN modes, on a looping sample so that the envelope runs for seconds.
TEST(DspVoiceAgainstLibgme, Envelopes) {
    Bytes blocks = encoded(sine(320, 32, 16000));
    blocks[blocks.size() - 9] |= formats::kBrrEndFlag | formats::kBrrLoopFlag;
    struct Envelope {
        std::uint8_t adsr1, adsr2, gain;
    };
    const Envelope envelopes[] = {
        {0x8F, 0xE0, 0}, {0x8A, 0x2B, 0}, {0x80, 0x00, 0}, {0xFF, 0x1F, 0},
        {0xC7, 0x74, 0}, {0x0, 0, 0x40},  {0x0, 0, 0x9F},  {0x0, 0, 0xBC},
        {0x0, 0, 0xDA},  {0x0, 0, 0xFC},  {0x0, 0, 0xE8},
    };
    for (const Envelope& e : envelopes)
        for (std::uint32_t pitch : {0x1000u, 0x0F3Du}) {
            Voice v{pitch, 0, e.adsr1, e.adsr2, e.gain};
            expect_same(blocks, v, 2 * 32000,
                        "ADSR " + std::to_string(e.adsr1) + "/" + std::to_string(e.adsr2) +
                            " GAIN " + std::to_string(e.gain));
        }
}

// The voice sample count at the end: at pitch 0x1000 the last output's window starts 27
// samples before the end of the block with the end flag, which is never played.
TEST(DspVoice, EndsWhereTheDspSilencesTheVoice) {
    Voice v;
    EXPECT_EQ(ours(random_blocks(4, 1, false), v, 1000).size(), 64u - 26);
    EXPECT_TRUE(ours(random_blocks(1, 1, false), v, 1000).empty());
    v.pitch = 0x2000;
    EXPECT_EQ(ours(random_blocks(4, 1, false), v, 1000).size(), 20u);
}

} // namespace

namespace {

// The DSP reads key-off on even voice samples and takes the first release step at once: a
// key-off asked for at n is first heard at n + 1 (n even) or n + 2 (n odd), 8 lower a sample.
TEST(DspVoice, KeyOffReleasesOnTheNextOddSample) {
    Bytes blocks = random_blocks(2, 9, true);
    for (std::uint64_t n : {100u, 101u}) {
        formats::VoiceSetting setting;
        setting.envelope = {formats::EnvelopeSetting::Kind::gain, 0, 0x7F};
        setting.key_off = n;
        formats::DspVoice voice(blocks, setting);
        std::vector<std::int16_t> out;
        while (auto s = voice.next()) out.push_back(*s);
        std::uint64_t first = n % 2 == 0 ? n + 1 : n + 2;
        // 0x7F0 / 8 released steps to silence; the output at level 0 is the last.
        EXPECT_EQ(out.size(), first + 0x7F0 / 8) << n;
    }
}

} // namespace

namespace {

// An SPC700 program that keys voice 0 off after a counted wait: `outer` turns of a loop of
// `inner` turns, then `nops` NOPs (two cycles each, sixteen to a voice sample). `cycles` is
// when its write to KOF lands, counted from the first instruction.
struct KeyOffProgram {
    Bytes code;
    std::uint64_t cycles;
};

KeyOffProgram key_off_program(std::uint8_t outer, std::uint8_t inner, unsigned nops) {
    Bytes code = {0x8D, outer,        // mov Y,#outer
                  0xCD, inner,        // mov X,#inner
                  0x1D, 0xD0,  0xFD,  // dec X; bne -3
                  0xDC, 0xD0,  0xF8}; // dec Y; bne -8
    code.insert(code.end(), nops, 0x00);
    const Bytes key_off = {0x8F, 0x5C, 0xF2, // mov $F2,#$5C (KOF)
                           0x8F, 0x01, 0xF3, // mov $F3,#$01
                           0x2F, 0xFE};      // bra *
    code.insert(code.end(), key_off.begin(), key_off.end());
    // An inner loop takes 6 cycles a turn and an outer one 6 more, each loop's last branch 2
    // fewer; each mov to the DSP takes 5.
    std::uint64_t cycles = 2 + outer * (6 * std::uint64_t{inner} + 6) - 2 + 2 * nops + 10;
    return {code, cycles};
}

// The voice samples n at which a key-off asked for makes ours play exactly what the oracle
// played, looked for around the first sample where the oracle leaves the voice without one.
std::vector<std::uint64_t> key_offs_heard(const Bytes& blocks, const Voice& v,
                                          const KeyOffProgram& program, std::size_t count) {
    auto heard = oracle(blocks, v, count + kLeadIn, program.code);
    auto held = ours(blocks, v, count);
    std::size_t first = 0;
    while (first < held.size() && heard[kLeadIn + first] == held[first]) ++first;
    std::vector<std::uint64_t> found;
    for (std::uint64_t n = first >= 6 ? first - 6 : 0; n <= first; ++n) {
        auto mine = ours(blocks, v, count, n);
        bool same = mine.size() < count;
        for (std::size_t i = 0; same && i < count; ++i)
            same = heard[kLeadIn + i] == (i < mine.size() ? mine[i] : 0);
        if (same) found.push_back(n);
    }
    return found;
}

// A key-off written by the game's processor, under ADSR and GAIN envelopes, mid-attack and
// after it, at several pitches. The DSP reads it on every other sample: exactly two moments
// n, an odd one and the even one after it, give the oracle's output (the release heard from
// n + 2 and n + 1, the same sample), and they lie where the processor wrote: moving the write
// by one sample at a time moves them by two every other time.
TEST(DspVoiceAgainstLibgme, KeyOffFromTheProcessor) {
    Bytes blocks = encoded(sine(320, 37.5, 16000));
    blocks[blocks.size() - 9] |= formats::kBrrEndFlag | formats::kBrrLoopFlag;
    struct Envelope {
        std::uint8_t adsr1, adsr2, gain;
    };
    const Envelope envelopes[] = {{0x8F, 0xE0, 0}, {0x8A, 0x2B, 0}, {0xC7, 0x74, 0},
                                  {0x0, 0, 0x7F},  {0x0, 0, 0xDA},  {0x0, 0, 0xFC}};
    struct Wait {
        std::uint8_t outer, inner;
    };
    for (const Envelope& e : envelopes)
        for (std::uint32_t pitch : {0x1000u, 0x0F3Du, 0x2AAAu})
            for (Wait wait : {Wait{10, 30}, Wait{125, 255}})
                for (unsigned nops : {0u, 8u, 16u, 24u, 32u, 40u, 48u}) {
                    Voice v{pitch, 0, e.adsr1, e.adsr2, e.gain};
                    KeyOffProgram program = key_off_program(wait.outer, wait.inner, nops);
                    std::string what = "ADSR " + std::to_string(e.adsr1) + "/" +
                                       std::to_string(e.adsr2) + " GAIN " + std::to_string(e.gain) +
                                       " pitch " + std::to_string(pitch) + " after " +
                                       std::to_string(program.cycles) + " cycles";
                    auto found = key_offs_heard(blocks, v, program, program.cycles / 32 + 800);
                    ASSERT_EQ(found.size(), 2u) << what;
                    EXPECT_EQ(found[0] % 2, 1u) << what;
                    EXPECT_EQ(found[1], found[0] + 1) << what;
                    // The first released output, n + 2, follows the write (32 cycles a
                    // sample) by the pipeline's fixed delay plus the wait for the next even
                    // sample: a window two samples wide.
                    std::uint64_t lag = (found[0] + 2 + kLeadIn) * 32 - program.cycles;
                    EXPECT_GT(lag, 4u * 32) << what;
                    EXPECT_LE(lag, 6u * 32) << what;
                }
}

} // namespace
