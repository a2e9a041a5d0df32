/*
 * Works out the names an output is written under and makes the system calls behind it. The
 * functions share no state: follow_links finds the real target, dir_of and name_of split it,
 * temp_name makes a name beside it, and the rest open, flush and rename. The lstat, open, fsync
 * and rename calls are repeated while a signal interrupts them.
 */
#include "io/output_steps.h"

#include "io/retry.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace io {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40; // as the kernel's own limit

} // namespace

std::string follow_links(std::string path, std::optional<struct stat>* st) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat found {};
        // A failed lstat ends the walk at the path reached so far, so a dangling link gives the
        // name of its absent target, with st emptied below.
        if (retried([&] { return ::lstat(path.c_str(), &found); }) != 0) break;
        if (!S_ISLNK(found.st_mode)) {
            if (st != nullptr) *st = found;
            return path;
        }
        std::error_code ec;
        fs::path link = fs::read_symlink(path, ec);
        if (ec) break;
        // A relative link counts from the directory that holds it: /a/b naming c/d becomes /a/c/d.
        path = link.is_absolute() ? link.string() : (fs::path(path).parent_path() / link).string();
    }
    if (st != nullptr) st->reset();
    return path;
}

std::string dir_of(const std::string& path) {
    std::string dir = fs::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

std::string name_of(const std::string& path) {
    return fs::path(path).filename().string();
}

// Names need not be unpredictable, only unlikely to meet: the exclusive create refuses a
// name that is taken, and the next attempt's clock reading differs.
std::string temp_name(const std::string& real, const void* owner) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::uint64_t mix =
        std::uint64_t(now) * 0x9E3779B97F4A7C15ULL ^ reinterpret_cast<std::uintptr_t>(owner);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<std::uint32_t>(mix >> 32 ^ mix));
    return real + std::string(kTempMark) + suffix;
}

int open_retried(const char* path, int flags, mode_t mode) {
    return retried([&] { return ::open(path, flags, mode); });
}

bool flush(int fd) {
    return retried([&] { return ::fsync(fd); }) == 0;
}

bool rename_retried(const std::string& from, const std::string& to) {
    return retried([&] { return std::rename(from.c_str(), to.c_str()); }) == 0;
}

int sync_directory(const std::string& dir) {
    int fd = open_retried(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is taken before close, which may overwrite it.
    int error = flush(fd) ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace io
