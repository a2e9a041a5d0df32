// Little-endian byte access. Every multi-byte value in every file of the toolkit is
// little-endian, and bytes become numbers only through these helpers, never by casting a
// pointer, so that alignment and host byte order never matter.
#pragma once

#include <cstdint>

namespace formats {

constexpr std::uint16_t load_u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t load_u24le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}

constexpr std::uint32_t load_u32le(const std::uint8_t* p) {
    return load_u24le(p) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::int16_t load_s16le(const std::uint8_t* p) {
    return static_cast<std::int16_t>(load_u16le(p));
}

constexpr void store_u16le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void store_u24le(std::uint8_t* p, std::uint32_t v) {
    store_u16le(p, v);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}

constexpr void store_u32le(std::uint8_t* p, std::uint32_t v) {
    store_u24le(p, v);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace formats
