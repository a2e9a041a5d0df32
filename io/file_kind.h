// What a path names when it is no regular file, for inputs that must be one: a FIFO would
// keep a read waiting for its writer, and a device gives endless or empty bytes, so they are
// refused at once with the kind named.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace io {

// "a directory", "a FIFO", "a character device", "a block device", "a socket"; nothing for
// a regular file.
std::optional<std::string_view> kind_of_file(mode_t mode);

// The kind of what the path names (links followed) when that is no regular file; nothing
// for a regular file, or when it cannot be looked at (the caller's open then says why).
std::optional<std::string_view> not_regular_kind(const std::string& path);

} // namespace io
