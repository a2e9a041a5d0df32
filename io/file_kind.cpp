#include "io/file_kind.h"

#include "io/retry.h"

#include <sys/stat.h>

namespace io {

std::optional<std::string_view> kind_of_file(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

std::optional<std::string_view> not_regular_kind(const std::string& path) {
    struct stat st {};
    if (retried([&] { return ::stat(path.c_str(), &st); }) != 0) return std::nullopt;
    return kind_of_file(st.st_mode);
}

} // namespace io
