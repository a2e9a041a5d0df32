// A stretch of a ROM image: `size` bytes from file offset `offset`. The map's regions, the
// unused stretches between them and the parts a compile writes are all spans, so they are
// measured and compared one way.
#pragma once

#include <cstdint>

namespace formats {

struct ImageSpan {
    std::int64_t offset = 0;
    std::int64_t size = 0;

    std::int64_t end() const { return offset + size; }
    // Whether the two share a byte.
    bool overlaps(const ImageSpan& other) const {
        return offset < other.end() && other.offset < end();
    }
};

} // namespace formats
