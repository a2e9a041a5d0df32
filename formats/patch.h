// Patches that turn an original image into a changed one, the form in which hacks are shared:
// BPS (checksummed, any size) and IPS (no checksums, offsets below 16 MiB). Both writers emit
// the changed stretches only; an unchanged image gives a patch with no changes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace formats {

// A BPS patch from `source` to `target`: unchanged stretches as source reads, changed ones as
// literal bytes, then the source, target and patch CRC32s.
std::vector<std::uint8_t> make_bps(std::span<const std::uint8_t> source,
                                   std::span<const std::uint8_t> target);

enum class IpsStatus { ok, offset_too_large };

// `bytes` is the patch when `status` is ok; otherwise it is empty and `offset` is the first
// place the patch would have to reach that three offset bytes cannot name.
struct IpsPatch {
    IpsStatus status = IpsStatus::ok;
    std::vector<std::uint8_t> bytes;
    std::int64_t offset = 0;
};

// The largest offset an IPS record (or its truncation size) can name, plus one.
inline constexpr std::int64_t ips_offset_limit = 0x1000000;

IpsPatch make_ips(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target);

} // namespace formats
