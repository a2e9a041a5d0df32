// Appliers for BPS and IPS patches written from the formats' descriptions alone, so that the
// tests check the toolkit's patches against an independent reader rather than against the
// writer itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace test_support {

// The patched image; none when the patch is malformed or (BPS) a checksum does not match.
std::optional<std::vector<std::uint8_t>> apply_bps(std::span<const std::uint8_t> patch,
                                                   std::span<const std::uint8_t> source);
std::optional<std::vector<std::uint8_t>> apply_ips(std::span<const std::uint8_t> patch,
                                                   std::span<const std::uint8_t> source);

} // namespace test_support
