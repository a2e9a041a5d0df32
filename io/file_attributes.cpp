#include "io/file_attributes.h"

#include "io/retry.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace io {

namespace {

// File capabilities make a privileged program, as set-user-ID does; the permission
// attributes (ACLs) are copied by perm_copy_fd, the rest as the system's xattr.conf says.
int attribute_to_copy(const char* name, struct error_context* context) {
    return std::strcmp(name, "security.capability") != 0 &&
           attr_copy_check_permissions(name, context);
}

bool in_my_groups(gid_t gid) {
    if (gid == ::getegid()) return true;
    int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = ::getgroups(count, groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

} // namespace

bool may_take_owner_of(const struct stat& st) {
    uid_t euid = ::geteuid();
    return euid == 0 || (st.st_uid == euid && in_my_groups(st.st_gid));
}

bool copy_owner_and_attributes(int from_fd, const std::string& from_path, int to_fd,
                               const std::string& to_path) {
    struct stat from {
    }, to{};
    if (retried([&] { return ::fstat(from_fd, &from); }) != 0 ||
        retried([&] { return ::fstat(to_fd, &to); }) != 0)
        return false;
    // First the owner: a change of owner would clear what the steps after it set.
    if ((from.st_uid != to.st_uid || from.st_gid != to.st_gid) &&
        retried([&] { return ::fchown(to_fd, from.st_uid, from.st_gid); }) != 0)
        return false;
    // Copying the attributes again after an interrupted fsetxattr sets the same values.
    if (retried([&] {
            return attr_copy_fd(from_path.c_str(), from_fd, to_path.c_str(), to_fd,
                                attribute_to_copy, nullptr);
        }) != 0 ||
        retried([&] {
            return perm_copy_fd(from_path.c_str(), from_fd, to_path.c_str(), to_fd, nullptr);
        }) != 0)
        return false;
    // perm_copy_fd may have set the mode whole, privileged bits included.
    return retried([&] { return ::fchmod(to_fd, from.st_mode & kKeptModeBits); }) == 0;
}

} // namespace io
