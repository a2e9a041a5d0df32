#include "io/folder_swap.h"

#include "io/file_attributes.h"
#include "io/output_steps.h"
#include "io/retry.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace io {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFolderMode = 0777; // less the umask, as for any new folder
constexpr mode_t kNewFileMode = 0666;

// Closes a descriptor however a step ends.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int held) : fd(held) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

int open_folder(int at, const char* name) {
    return retried(
        [&] { return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

// "NAME.part-XXXXXXXX": a temporary file or folder of a killed run, for NAME.
bool is_temporary(std::string_view name, std::string_view of = {}) {
    constexpr std::size_t kSuffix = kTempMark.size() + kTempSuffixDigits;
    if (name.size() <= kSuffix) return false;
    std::string_view suffix = name.substr(name.size() - kSuffix);
    return suffix.starts_with(kTempMark) &&
           suffix.find_first_not_of("0123456789abcdef", kTempMark.size()) == suffix.npos &&
           (of.empty() || name.substr(0, name.size() - kSuffix) == of);
}

// Every folder the path names, made where missing: 0, or the errno of the one that failed.
int make_path(const fs::path& dir) {
    fs::path made;
    for (const fs::path& part : dir) {
        made /= part;
        if (retried([&] { return ::mkdir(made.c_str(), kNewFolderMode); }) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// The names a folder holds, read through a descriptor of its own.
std::vector<std::string> names_in(int dir) {
    std::vector<std::string> names;
    int listed = retried([&] { return ::dup(dir); });
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0) ::close(listed);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t done = retried([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (done <= 0) return false;
        bytes = bytes.subspan(std::size_t(done));
    }
    return true;
}

// The permission bits a new entry keeps: those of the old one of that name, else the usual.
std::optional<mode_t> old_mode(int old_dir, const char* name, bool folder) {
    struct stat st {};
    if (old_dir < 0 || ::fstatat(old_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return {};
    return st.st_mode & kKeptModeBits;
}

// What the old folder holds and the new one does not: folders made anew (their bits kept),
// everything else hard-linked, a symbolic link as itself. `shown` names the folder.
std::optional<SwapFailure> carry(int from, int to, const std::string& shown) {
    for (const std::string& name : names_in(from)) {
        if (is_temporary(name)) continue;
        std::string path = shown + "/" + name;
        struct stat was {
        }, now{};
        if (::fstatat(from, name.c_str(), &was, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone
        bool taken = ::fstatat(to, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (!S_ISDIR(was.st_mode)) {
            if (taken) continue; // the new file of that name replaces it
            if (retried([&] { return ::linkat(from, name.c_str(), to, name.c_str(), 0); }) != 0)
                return SwapFailure{SwapStep::carry, errno, path};
            continue;
        }
        if (taken && !S_ISDIR(now.st_mode)) continue;
        if (!taken &&
            retried([&] { return ::mkdirat(to, name.c_str(), was.st_mode & kKeptModeBits); }) != 0)
            return SwapFailure{SwapStep::create, errno, path};
        Descriptor old_sub(open_folder(from, name.c_str())), new_sub(open_folder(to, name.c_str()));
        if (old_sub.fd < 0) return SwapFailure{SwapStep::carry, errno, path};
        if (new_sub.fd < 0) return SwapFailure{SwapStep::create, errno, path};
        if (!taken) static_cast<void>(::fchmod(new_sub.fd, was.st_mode & kKeptModeBits));
        if (auto failed = carry(old_sub.fd, new_sub.fd, path)) return failed;
    }
    return std::nullopt;
}

// Whether the working folder lies in the folder (or is it).
bool holds_working_folder(const std::string& folder) {
    std::error_code error;
    fs::path inside = fs::current_path(error), real = fs::canonical(folder, error);
    if (error) return false;
    for (; !inside.empty(); inside = inside.parent_path()) {
        if (inside == real) return true;
        if (inside == inside.root_path()) break;
    }
    return false;
}

} // namespace

FolderSwap::~FolderSwap() {
    if (old_fd_ >= 0) ::close(old_fd_);
    if (new_fd_ >= 0) ::close(new_fd_);
    std::error_code ignored;
    if (!swapped_ && !temp_.empty()) fs::remove_all(temp_, ignored);
}

std::optional<SwapFailure> FolderSwap::failure(SwapStep step, int error, const std::string& name) {
    if (name == "..") return SwapFailure{step, error, parent_, true};
    return SwapFailure{step, error, name.empty() ? given_ : (fs::path(given_) / name).string()};
}

bool FolderSwap::holds_files() const {
    return existed() && !names_in(old_fd_).empty();
}

std::optional<SwapFailure> FolderSwap::begin(const std::string& folder, const LockWait& wait) {
    given_ = folder;
    std::error_code error;
    struct stat named {};
    bool linked = ::lstat(folder.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    fs::path real = linked ? fs::canonical(folder, error) : fs::path(folder).lexically_normal();
    if (!error && (real.filename() == "." || real.filename() == ".."))
        real = fs::absolute(real, error).lexically_normal(); // the working folder, or one above
    if (error) return failure(SwapStep::open, error.value());
    if (real.filename().empty()) real = real.parent_path(); // "music/"
    real_ = real.string();
    parent_ = real.parent_path().empty() ? "." : real.parent_path().string();
    // A folder it lies in that is not there yet is made with the new one, and locks nothing.
    parent_lock_.emplace(parent_, wait);
    if (parent_lock_->error() != 0) return failure(SwapStep::lock, parent_lock_->error(), "..");
    old_fd_ = open_folder(AT_FDCWD, real_.c_str());
    if (old_fd_ < 0 && errno != ENOENT) return failure(SwapStep::open, errno);
    if (old_fd_ >= 0 && holds_working_folder(real_)) return failure(SwapStep::working_folder, 0);
    if (old_fd_ >= 0) {
        folder_lock_.emplace(real_, wait);
        if (folder_lock_->error() != 0) return failure(SwapStep::lock, folder_lock_->error());
        // Replacing a folder this process may not write would defeat its protection.
        if (::access(real_.c_str(), W_OK) != 0) return failure(SwapStep::create, errno);
    }
    std::string name = real.filename().string();
    for (const std::string& left : names_in(Descriptor(open_folder(AT_FDCWD, parent_.c_str())).fd))
        if (is_temporary(left, name)) fs::remove_all(fs::path(parent_) / left, error);
    return std::nullopt;
}

// The new folder itself (name empty), or the folders a file's name passes through.
std::optional<SwapFailure> FolderSwap::make_folders(const std::string& name) {
    if (new_fd_ < 0) {
        if (int made = make_path(parent_); made != 0) return failure(SwapStep::create, made, "..");
        struct stat was {};
        mode_t mode =
            existed() && ::fstat(old_fd_, &was) == 0 ? was.st_mode & kKeptModeBits : kNewFolderMode;
        for (int attempt = 0; attempt < kNameAttempts && temp_.empty(); ++attempt) {
            std::string temp = temp_name(real_, this);
            if (retried([&] { return ::mkdir(temp.c_str(), mode); }) == 0)
                temp_ = temp;
            else if (errno != EEXIST)
                return failure(SwapStep::create, errno, "..");
        }
        if (temp_.empty()) return failure(SwapStep::create, EEXIST, "..");
        new_fd_ = open_folder(AT_FDCWD, temp_.c_str());
        if (new_fd_ < 0) return failure(SwapStep::create, errno, "..");
        if (existed()) static_cast<void>(::fchmod(new_fd_, mode));
    }
    fs::path made;
    for (const fs::path& part : fs::path(name).parent_path()) {
        made /= part;
        mode_t mode = old_mode(old_fd_, made.c_str(), true).value_or(kNewFolderMode);
        if (retried([&] { return ::mkdirat(new_fd_, made.c_str(), mode); }) != 0 && errno != EEXIST)
            return failure(SwapStep::create, errno, made.string());
    }
    return std::nullopt;
}

std::optional<SwapFailure> FolderSwap::add(const std::string& name,
                                           std::span<const std::uint8_t> bytes) {
    if (auto failed = make_folders(name)) return failed;
    std::optional<mode_t> kept = old_mode(old_fd_, name.c_str(), false);
    Descriptor file(retried([&] {
        return ::openat(new_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kept.value_or(kNewFileMode));
    }));
    if (file.fd < 0) return failure(SwapStep::create, errno, name);
    // open() took the umask off; an old file's bits are kept exactly.
    if (kept && retried([&] { return ::fchmod(file.fd, *kept); }) != 0)
        return failure(SwapStep::create, errno, name);
    if (!write_all(file.fd, bytes)) return failure(SwapStep::write, errno, name);
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return failure(SwapStep::write, errno, name);
    return std::nullopt;
}

std::optional<SwapFailure> FolderSwap::commit() {
    if (auto failed = make_folders({})) return failed;
    if (existed())
        if (auto failed = carry(old_fd_, new_fd_, given_)) return failed;
    // One flush of the file system for every file and folder of the new one.
    if (retried([&] { return ::syncfs(new_fd_); }) != 0) return failure(SwapStep::flush, errno);
    if (auto failed = swap_in()) return failed;
    Descriptor parent(open_folder(AT_FDCWD, parent_.c_str()));
    int error = parent.fd < 0 ? errno : 0;
    if (error == 0 && retried([&] { return ::fsync(parent.fd); }) != 0) error = errno;
    std::error_code removed;
    if (!temp_.empty()) fs::remove_all(temp_, removed);
    old_left_ = removed.value();
    if (error != 0) return failure(SwapStep::directory_flush, error, "..");
    return std::nullopt;
}

// One rename: the new folder and the old one exchange their names, so that the folder's name
// always leads to one of them whole. A file system that cannot exchange gets the old folder
// renamed aside first, and back when the new one cannot take its place.
std::optional<SwapFailure> FolderSwap::swap_in() {
    unsigned flags = existed() ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    auto rename2 = [&](const std::string& from, const std::string& to, unsigned how) {
        return retried(
            [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how); });
    };
    if (rename2(temp_, real_, flags) == 0) {
        swapped_ = true;
        if (!existed()) temp_.clear();
        return std::nullopt;
    }
    if (errno != EINVAL && errno != ENOSYS) return failure(SwapStep::swap, errno);
    std::string aside = existed() ? temp_name(real_, &temp_) : std::string();
    if (existed() && rename2(real_, aside, 0) != 0) return failure(SwapStep::swap, errno);
    if (rename2(temp_, real_, 0) != 0) {
        int error = errno;
        if (existed()) static_cast<void>(rename2(aside, real_, 0));
        return failure(SwapStep::swap, error);
    }
    swapped_ = true;
    temp_ = aside;
    return std::nullopt;
}

} // namespace io
