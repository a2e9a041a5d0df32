// Patches that turn an original image into a changed one, the form in which hacks are shared:
// BPS (checksummed, any size) and IPS (no checksums, offsets below 16 MiB). Both writers emit
// the changed stretches only; an unchanged image gives a patch with no changes.
#pragma once

#include "formats/image_span.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// What a patch needs of the original image besides the changed one: its size, its CRC32 and
// its bytes wherever the changed one may differ from it. A build that changes a few stretches
// of an image keeps only those stretches of the original, not a second copy of all of it.
struct OriginalStretch {
    std::int64_t offset;
    std::span<const std::uint8_t> before; // the original's bytes from offset on
};
struct Original {
    std::int64_t size = 0;
    std::uint32_t crc = 0;
    // Ascending and apart, none touching the next; outside them (and before the original's
    // end) the target holds the original's bytes.
    std::vector<OriginalStretch> stretches;
};

// The whole original as one stretch.
Original whole_original(std::span<const std::uint8_t> source);

// A BPS patch from `source` to `target`: unchanged stretches as source reads, changed ones as
// literal bytes, then the source, target and patch CRC32s.
std::vector<std::uint8_t> make_bps(std::span<const std::uint8_t> source,
                                   std::span<const std::uint8_t> target);
std::vector<std::uint8_t> make_bps_from(const Original& source,
                                        std::span<const std::uint8_t> target);

// A stretch of a BPS patch's target given as literal bytes.
struct BpsLiteral {
    std::int64_t offset;
    std::span<const std::uint8_t> bytes;
};

// A BPS patch between two images of `size` bytes each that differ only within the literals
// (by offset, none overlapping another, all inside the images), from their CRC32s: neither
// image is needed whole. `metadata` is the patch's text of UTF-8 metadata.
std::vector<std::uint8_t> make_bps_of_literals(std::int64_t size,
                                               std::span<const BpsLiteral> literals,
                                               std::uint32_t source_crc, std::uint32_t target_crc,
                                               std::string_view metadata = {});

// The same patch laid out before its literals' bytes are known, so that a caller can read them
// straight into their places (no copy of them beside the patch) and then finish it with the
// images' CRC32s, which may depend on those bytes.
class BpsOfLiterals {
  public:
    // The literals' places: by offset, none overlapping another, all inside the images.
    BpsOfLiterals(std::int64_t size, std::span<const ImageSpan> literals,
                  std::string_view metadata = {});
    // Where the i-th literal's bytes go; zeros until filled.
    std::span<std::uint8_t> literal(std::size_t i);
    std::vector<std::uint8_t> finish(std::uint32_t source_crc, std::uint32_t target_crc) &&;

  private:
    std::vector<std::uint8_t> out_;
    std::vector<ImageSpan> in_patch_; // each literal's offset and size in out_
};

// The usual CRC32 (zlib's) of the bytes: the checksum a BPS patch names its images by. Given
// the CRC32 of the bytes before them, that of the whole.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t before = 0);
// The CRC32 of two stretches one after the other, from the CRC32 of each and the second's size.
std::uint32_t crc32_joined(std::uint32_t first, std::uint32_t second, std::int64_t second_size);
// The CRC32 of an image of `size` bytes once its stretch [offset, offset + length), whose
// bytes had the CRC32 `old_crc`, holds as many bytes of CRC32 `new_crc`, from the image's CRC32
// before: the rest of the image is not read again.
std::uint32_t crc32_changed(std::uint32_t image_crc, std::int64_t size, std::int64_t offset,
                            std::int64_t length, std::uint32_t old_crc, std::uint32_t new_crc);

enum class BpsStatus {
    ok,
    malformed,      // not a BPS patch, or one whose actions reach outside either image
    wrong_source,   // the image it is applied to is not the one it was made from
    wrong_target,   // the result is not the image the patch names
    damaged,        // the patch's own checksum does not match
    target_too_big, // the result would be larger than the caller allows
};

struct BpsResult {
    BpsStatus status = BpsStatus::ok;
    std::vector<std::uint8_t> target; // when ok
    std::string metadata;             // the patch's metadata, when ok
};

// Applies a BPS patch of any of the four actions to `source`; a result larger than
// `largest_target` bytes is refused before anything is allocated for it.
BpsResult apply_bps(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                    std::uint64_t largest_target);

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
IpsPatch make_ips_from(const Original& source, std::span<const std::uint8_t> target);

} // namespace formats
