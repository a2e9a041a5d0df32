/*
 * Fills a buffer from a file offset by repeating pread, which leaves the descriptor's own position
 * alone, until the buffer is full, the file ends or a call fails.
 */
#include "io/read_descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace io {

std::optional<std::size_t> read_descriptor(int fd, std::int64_t offset,
                                           std::span<std::uint8_t> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t done =
            pread(fd, bytes.data() + got, bytes.size() - got, off_t(offset) + off_t(got));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return std::nullopt;
        if (done == 0) break;
        got += std::size_t(done);
    }
    return got;
}

} // namespace io
