/*
 * Writes files by filling a temporary beside the target and renaming it into place. PendingFile
 * carries the steps, in the order create, write or copy, finish, publish, and its destructor
 * cleans up wherever that chain stops. replace_file() runs the chain under a lock on the
 * directory; ImageUpdate runs it under a lock on the image, copying the old content before it lays
 * the changed regions over it. Both first clear temporaries left for the same target, which they
 * recognise by the suffix temp_name() gives.
 */
#include "formats/output_file.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace formats {

namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 16;
constexpr int kMaxLinkHops = 40; // as the kernel's own limit
// How often ImageUpdate::open() starts over when the file it locked turns out to have been
// replaced.
constexpr int kLockAttempts = 64;
constexpr std::string_view kTempMark = ".part-";
// Must match the width temp_name() prints, or remove_leftovers() would no longer find the files.
constexpr std::size_t kTempSuffixDigits = 8;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666; // less the umask, as for any new file

// The path with each symbolic link in its last component replaced by what it names, even
// when the link dangles (then the file is made where the link points); `st` gets the status
// of what the path names, or nothing when there is no such file.
std::string follow_links(std::string path, std::optional<struct stat>* st = nullptr) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat found {};
        // A missing file ends the walk with the path reached so far and no status, and so does
        // running out of hops.
        if (::lstat(path.c_str(), &found) != 0) break;
        if (!S_ISLNK(found.st_mode)) {
            if (st != nullptr) *st = found;
            return path;
        }
        std::error_code ec;
        fs::path link = fs::read_symlink(path, ec);
        if (ec) break;
        // A relative link counts from the directory that holds it: /a/b pointing to c/d leads to
        // /a/c/d.
        path = link.is_absolute() ? link.string() : (fs::path(path).parent_path() / link).string();
    }
    if (st != nullptr) st->reset();
    return path;
}

std::string dir_of(const std::string& path) {
    // A bare file name has no parent part, and an empty string cannot be opened as a directory.
    std::string dir = fs::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

std::string name_of(const std::string& path) {
    return fs::path(path).filename().string();
}

mode_t process_umask() {
    static const mode_t mask = [] {
        // The umask can only be read by setting it, so it is set and put back at once. This
        // happens on the first call only; a later change of the umask goes unnoticed.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// Names need not be unpredictable, only unlikely to meet: the exclusive create refuses a
// name that is taken, and the next attempt's clock reading differs.
std::string temp_name(const std::string& real, const void* owner) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The owner's address keeps two pending files apart that read the same clock value. The upper
    // half is then folded into the lower, as only 32 bits go into the name.
    std::uint64_t mix =
        std::uint64_t(now) * 0x9E3779B97F4A7C15ULL ^ reinterpret_cast<std::uintptr_t>(owner);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<std::uint32_t>(mix >> 32 ^ mix));
    // Staying in the target's own directory keeps the temporary on the same file system, which
    // rename() requires.
    return real + std::string(kTempMark) + suffix;
}

// Whether this process may write the file, without asking the kernel in the usual cases.
bool writable(const std::string& path, const struct stat& st) {
    static const uid_t euid = ::geteuid();
    if (euid == 0 || (st.st_uid == euid && (st.st_mode & S_IWUSR) != 0)) return true;
    // Group rights, access lists and the like are left to the kernel.
    return ::access(path.c_str(), W_OK) == 0;
}

// A system call may take fewer bytes than offered, so the loop goes on with the rest: if 6 of 10
// bytes are taken, the next call offers 4, at an offset 6 higher. Without an offset the bytes go
// to the file position; with one, that position is left alone.
bool write_all(int fd, std::span<const std::uint8_t> bytes, std::optional<off_t> at) {
    while (!bytes.empty()) {
        ssize_t done = at ? pwrite(fd, bytes.data(), bytes.size(), *at)
                          : ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        // Zero bytes taken while some remain counts as failure, otherwise the loop might never
        // end.
        if (done <= 0) return false;
        bytes = bytes.subspan(std::size_t(done));
        if (at) *at += done;
    }
    return true;
}

bool sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    // The close comes first in the expression so that it runs even when the flush failed.
    return ::close(fd) == 0 && synced;
}

// Waits as long as another holder keeps the lock; a signal only restarts the wait. Closing the
// descriptor releases it.
bool lock(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

} // namespace

OutputStatus replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string real = follow_links(path);
    // Taken before the leftovers are removed, so that the temporary of a run still at work under
    // this lock is not mistaken for one. Being declared before the pending file, it is also
    // released after that file's cleanup.
    DirectoryLock held(dir_of(real));
    std::string name = name_of(real);
    remove_leftovers(dir_of(real), [&](std::string_view target) { return target == name; });
    PendingFile file;
    if (!file.create(path)) return OutputStatus::cannot_create;
    if (!file.write(bytes) || !file.finish() || !file.publish()) return OutputStatus::cannot_write;
    return OutputStatus::ok;
}

// temp_ is empty after a successful rename and for a target written in place, so neither is ever
// deleted here.
PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool PendingFile::create(const std::string& target, Sync sync) {
    target_ = target;
    std::optional<struct stat> st;
    real_ = follow_links(target, &st);
    sync_ = sync;
    bool exists = st.has_value();
    if (exists && S_ISDIR(st->st_mode)) return false;
    if (exists && !S_ISREG(st->st_mode)) { // a device or FIFO is written as it stands
        in_place_ = true;
        fd_ = ::open(real_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return fd_ >= 0;
    }
    // Replacing a file that may not be written would defeat its protection.
    if (exists && !writable(real_, *st)) return false;
    // For a target of 0664 under a umask of 022, open() yields 0644; the masked mode differs from
    // the wanted one, so fchmod() sets it. For 0644 nothing is lost and the call is saved.
    mode_t mode = exists ? st->st_mode & kPermissionBits : kNewFileMode;
    // Only a name already taken is worth another try; other errors would come back with each new
    // name.
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        std::string temp = temp_name(real_, this);
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
        if (fd_ >= 0)
            temp_ = temp;
        else if (errno != EEXIST)
            return false;
    }
    if (fd_ < 0) return false;
    // open() took the umask off; an existing target's bits are kept exactly.
    if (exists && (mode & ~process_umask()) != mode) return fchmod(fd_, mode) == 0;
    return true;
}

bool PendingFile::write(std::span<const std::uint8_t> bytes) {
    return write_all(fd_, bytes, std::nullopt);
}

// Does not move the file position, so it can patch bytes that write() or copy_from() has already
// put down.
bool PendingFile::write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    return write_all(fd_, bytes, off_t(offset));
}

bool PendingFile::copy_from(int from, std::int64_t size) {
    off_t in = 0;
    while (in < size) {
        // The kernel advances in by itself, which is why the loop adds nothing. The source's own
        // position stays put, while the copy lands at this file's position and moves it.
        ssize_t done = copy_file_range(from, &in, fd_, nullptr, std::size_t(size - in), 0);
        if (done < 0 && errno == EINTR) continue;
        if (done > 0) continue;
        // A file system that copies nowhere but in user space: one read, one write.
        if (done < 0 && in == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
            return pread(from, bytes.data(), bytes.size(), 0) == ssize_t(size) && write(bytes);
        }
        return false; // an error, or the source ended early
    }
    return true;
}

bool PendingFile::finish() {
    // Devices and pipes often do not support fsync, so a target written in place is not flushed.
    bool synced = sync_ == Sync::none || in_place_ || fsync(fd_) == 0;
    // Closed even after a failed flush, and its result counts because some file systems report a
    // write error only here. Clearing fd_ keeps the destructor from closing the number again.
    bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return synced && closed;
}

bool PendingFile::publish() {
    if (in_place_) return true;
    if (std::rename(temp_.c_str(), real_.c_str()) != 0) return false;
    // From here on the name is gone and the target is new, so a false result from the directory
    // flush no longer means an unchanged target.
    temp_.clear();
    return sync_ == Sync::none || sync_directory(dir_of(real_));
}

DirectoryLock::DirectoryLock(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && !lock(fd_)) {
        ::close(fd_);
        fd_ = -1;
    }
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
}

void remove_leftovers(const std::string& dir,
                      const std::function<bool(std::string_view)>& is_target) {
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    // Six characters of mark and eight digits make 14: song.spc.part-0012abcd is cut into song.spc
    // and its suffix.
    constexpr std::size_t kSuffix = kTempMark.size() + kTempSuffixDigits;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        // Something must be left in front of the suffix to be a target's name.
        if (name.size() <= kSuffix) continue;
        std::string_view suffix = name.substr(name.size() - kSuffix);
        if (!suffix.starts_with(kTempMark) ||
            suffix.find_first_not_of("0123456789abcdef", kTempMark.size()) != suffix.npos)
            continue;
        // The caller decides by the target's name, so temporaries of other files in the directory
        // stay. A failed removal is ignored.
        if (is_target(name.substr(0, name.size() - kSuffix)))
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

ImageUpdate::Opened ImageUpdate::open(const std::string& path, Mode mode) {
    mode_ = mode;
    if (mode == Mode::probe) return probe(path);
    // A run that renamed its copy over the path while this one waited has locked a file that
    // is no longer the image: lock again whatever the path names now.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat held {
        }, named{};
        // The checks use the descriptor rather than the path, so they describe the very file that
        // was locked.
        if (fd_ < 0 || !lock(fd_) || fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode))
            return Opened::cannot_open;
        path_ = follow_links(path);
        // An inode number is unique only within its file system, so the device must match too.
        if (::stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            if (held.st_nlink > 1) return Opened::hard_linked;
            size_ = held.st_size;
            std::string name = name_of(path_);
            remove_leftovers(dir_of(path_), [&](std::string_view t) { return t == name; });
            return Opened::ok;
        }
        ::close(fd_);
        fd_ = -1;
    }
    return Opened::cannot_open;
}

ImageUpdate::Opened ImageUpdate::probe(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat held {};
    // Opening for reading proves nothing about writing, hence the separate question to access().
    if (fd_ < 0 || fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode) ||
        ::access(path.c_str(), W_OK) != 0)
        return Opened::cannot_open;
    if (held.st_nlink > 1) return Opened::hard_linked;
    path_ = follow_links(path);
    size_ = held.st_size;
    return Opened::ok;
}

std::optional<std::int64_t> ImageUpdate::size() const {
    if (fd_ < 0) return std::nullopt;
    return size_;
}

std::optional<std::size_t> ImageUpdate::read_at(std::int64_t offset,
                                                std::span<std::uint8_t> bytes) const {
    if (fd_ < 0) return std::nullopt;
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t done =
            pread(fd_, bytes.data() + got, bytes.size() - got, off_t(offset) + off_t(got));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return std::nullopt;
        // The end of the file is no error: the caller gets the count so far, which is 0 for an
        // offset at or past the end.
        if (done == 0) break;
        got += std::size_t(done);
    }
    return got;
}

// The base is the file as opened, read through the locked descriptor. Regions are written in the
// order given, so where two overlap the later one wins. An early return leaves the image as it
// was, and the copy's destructor removes the temporary.
bool ImageUpdate::replace(std::span<const Region> regions) {
    if (mode_ == Mode::probe) return false;
    PendingFile copy;
    if (!copy.create(path_, PendingFile::Sync::durable) || !copy.copy_from(fd_, size_))
        return false;
    for (const Region& region : regions)
        if (!copy.write_at(region.offset, region.bytes)) return false;
    return copy.finish() && copy.publish();
}

ImageUpdate::~ImageUpdate() {
    // This also gives up the lock, which therefore outlasts the rename. A run waiting for it then
    // finds that the path names another file and starts over in open().
    if (fd_ >= 0) ::close(fd_);
}

} // namespace formats
