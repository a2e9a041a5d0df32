#include "io/directory_lock.h"

#include "io/output_steps.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace io {

namespace {

constexpr auto kQuietWait = std::chrono::seconds(1); // a lock wait this long is told
constexpr auto kLockPoll = std::chrono::milliseconds(10);

} // namespace

// Runs that wait poll rather than block, so that the limit holds; after a second the wait's
// stream is told about `name` once.
int lock_descriptor(int fd, const std::string& name, const LockWait& wait) {
    auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= wait.limit) return ETIMEDOUT;
        if (wait.called_off != nullptr && wait.called_off->load()) return ECANCELED;
        if (!told && waited >= kQuietWait && wait.told != nullptr) {
            *wait.told << "waiting for another run to finish with '" << name << "'..." << std::endl;
            told = true;
        }
        ::usleep(std::chrono::microseconds(kLockPoll).count());
    }
}

DirectoryLock::DirectoryLock(const std::string& dir, const LockWait& wait) {
    fd_ = open_retried(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        // A missing directory is the files' own open's to report.
        error_ = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return;
    }
    error_ = lock_descriptor(fd_, dir, wait);
    if (error_ != 0) {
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
    constexpr std::size_t kSuffix = kTempMark.size() + kTempSuffixDigits;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.size() <= kSuffix) continue;
        std::string_view suffix = name.substr(name.size() - kSuffix);
        if (!suffix.starts_with(kTempMark) ||
            suffix.find_first_not_of("0123456789abcdef", kTempMark.size()) != suffix.npos)
            continue;
        if (is_target(name.substr(0, name.size() - kSuffix)))
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace io
