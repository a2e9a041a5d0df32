// The one loop over pread that every read at a file offset goes through: the image reader's,
// the image update's and the small-file reader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace io {

// Reads up to bytes.size() bytes of the descriptor at offset, across interrupted and partial
// calls: how many arrived (fewer only at the end of the file), or nothing when a read failed
// (errno says why).
std::optional<std::size_t> read_descriptor(int fd, std::int64_t offset,
                                           std::span<std::uint8_t> bytes);

} // namespace io
