// Small builders for BRR and WAV inputs, shared by the codec tests.
#pragma once

#include "formats/bytes.h"
#include "tests/support/files.h"

#include <cstdint>
#include <initializer_list>
#include <string>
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

} // namespace codec_fixtures
