#include "io/directory_lock.h"

#include "io/output_steps.h"

#include "io/text_format.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

namespace {

// The process named by its pid: "process 1234, scorewright", or without the name where
// /proc/PID/comm cannot be read.
std::string process_text(long pid) {
    std::string text = "process " + std::to_string(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) text += ", " + name;
    return text;
}

} // namespace

// /proc/locks lists each lock as "1: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF", the
// device in hexadecimal; a line with "->" is a run waiting, not holding.
std::string lock_holder(int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) return {};
    std::ifstream locks("/proc/locks");
    const std::string file = format("%02x:%02x:%llu", major(held.st_dev), minor(held.st_dev),
                                    static_cast<unsigned long long>(held.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(words >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
        if (!(words >> mode >> access >> pid >> where) || where != file) continue;
        if (pid > 0) return process_text(pid);
    }
    return {};
}

std::string lock_wait_text(std::string_view name, const std::string& holder,
                           std::chrono::milliseconds waited) {
    const long long seconds = std::chrono::ceil<std::chrono::seconds>(waited).count();
    std::string who = holder.empty() ? "" : " (" + holder + ")";
    std::string gave_up = seconds == 0 ? "gave up at once (--wait 0)"
                                       : format("gave up after %lld second%s (--wait)", seconds,
                                                seconds == 1 ? "" : "s");
    return format("another run holds the lock on '%.*s'%s; %s", int(name.size()), name.data(),
                  who.c_str(), gave_up.c_str());
}

DirectoryLock::DirectoryLock(const std::string& dir, const LockWait& wait) {
    fd_ = open_retried(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        // A missing directory is the files' own open's to report.
        error_ = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return;
    }
    error_ = lock_descriptor(fd_, dir, wait);
    if (error_ == ETIMEDOUT) holder_ = lock_holder(fd_);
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
