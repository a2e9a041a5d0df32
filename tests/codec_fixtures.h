// Small builders for BRR and WAV inputs and test signals, and blockpress and blockthaw run as
// processes, shared by the codec tests.
#pragma once

#include "formats/bytes.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace codec_fixtures {

using support::Bytes;

// One BRR block: the header byte and eight data bytes.
inline Bytes brr_block(std::uint8_t header, std::uint8_t fill = 0) {
    Bytes block(9, fill);
    block[0] = header;
    return block;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes u16(std::uint32_t v) {
    Bytes b(2);
    formats::store_u16le(b.data(), v);
    return b;
}

inline Bytes u32(std::uint32_t v) {
    Bytes b(4);
    formats::store_u32le(b.data(), v);
    return b;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A RIFF chunk; its size field may be given to differ from the body, and an odd body is
// padded to an even length as the format requires.
inline Bytes chunk(const std::string& id, const Bytes& body, long size_field = -1) {
    auto size = static_cast<std::uint32_t>(size_field < 0 ? long(body.size()) : size_field);
    Bytes c = cat({text(id), u32(size), body});
    if (body.size() % 2 != 0) c.push_back(0);
    return c;
}

inline Bytes riff_wave(std::initializer_list<Bytes> chunks) {
    Bytes body = cat(chunks);
    return cat(
        {text("RIFF"), u32(static_cast<std::uint32_t>(4 + body.size())), text("WAVE"), body});
}

// The 16 bytes every format chunk starts with.
inline Bytes fmt_fields(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                        std::uint32_t rate = 44100) {
    std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    return cat({u16(tag), u16(channels), u32(rate), u32(rate * align), u16(align), u16(bits)});
}

inline Bytes pcm_data(const std::vector<std::int16_t>& samples) {
    Bytes data;
    for (std::int16_t s : samples) {
        Bytes b = u16(static_cast<std::uint16_t>(s));
        data.insert(data.end(), b.begin(), b.end());
    }
    return data;
}

// A mono 16-bit PCM file with the plain 44-byte header.
inline Bytes plain_wav(const std::vector<std::int16_t>& samples) {
    return riff_wave({chunk("fmt ", fmt_fields(1, 1, 16)), chunk("data", pcm_data(samples))});
}

using Samples = std::vector<std::int16_t>;

// Sines given as (amplitude, cycles per sample), plus a repeatable noise of +-noise.
inline Samples mix(std::size_t count, std::initializer_list<std::pair<double, double>> sines,
                   int noise = 0) {
    Samples samples(count);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < count; ++i) {
        double x = 0;
        for (auto [amplitude, frequency] : sines)
            x += amplitude * std::sin(2 * std::numbers::pi * frequency * double(i));
        seed = seed * 1103515245u + 12345u;
        if (noise > 0) x += int(seed >> 8) % (2 * noise) - noise;
        samples[i] = std::int16_t(std::clamp(std::lround(x), -32768L, 32767L));
    }
    return samples;
}

// A mono 16-bit PCM file at another sample rate.
inline Bytes wav_at(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    return riff_wave({chunk("fmt ", fmt_fields(1, 1, 16, rate)), chunk("data", pcm_data(samples))});
}

// The two programs run on arguments in a scratch directory.
inline support::ProcessResult press(const support::TempDir& dir,
                                    const std::vector<std::string>& args) {
    return support::run_program(BLOCKPRESS_BIN, args, dir.path());
}

inline support::ProcessResult thaw(const support::TempDir& dir,
                                   const std::vector<std::string>& args) {
    return support::run_program(BLOCKTHAW_BIN, args, dir.path());
}

} // namespace codec_fixtures
