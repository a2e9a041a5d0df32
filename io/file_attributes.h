// Who may use a file, carried over to the copy that replaces it: owner and group, extended
// attributes and access control lists (with Debian's libattr and libacl, as coreutils keeps
// them), and the permission bits. Nothing that grants privilege is carried over: the
// set-user-ID and set-group-ID bits and file capabilities are dropped.
#pragma once

#include <string>
#include <sys/stat.h>

namespace io {

// Whether this process may give a new file st's owner and group (root, or the owner who
// belongs to the group).
bool may_take_owner_of(const struct stat& st);

// Gives the file open as to_fd (at to_path) the owner, group, extended attributes, ACL and
// permission bits of the file open as from_fd; false when any of them could not be set.
bool copy_owner_and_attributes(int from_fd, const std::string& from_path, int to_fd,
                               const std::string& to_path);

// Permission bits that a replacement keeps: all but set-user-ID and set-group-ID.
constexpr mode_t kKeptModeBits = 01777;

} // namespace io
