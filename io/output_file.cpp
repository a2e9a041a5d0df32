#include "io/output_file.h"

#include "io/file_attributes.h"
#include "io/image_reader.h"
#include "io/retry.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace io {

namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 16;
constexpr int kMaxLinkHops = 40;                     // as the kernel's own limit
constexpr auto kQuietWait = std::chrono::seconds(1); // a lock wait this long is told
constexpr auto kLockPoll = std::chrono::milliseconds(10);
constexpr std::size_t kCopyChunk = 1 << 20; // the user-space copy's buffer
constexpr std::string_view kTempMark = ".part-";
constexpr std::size_t kTempSuffixDigits = 8;
constexpr mode_t kNewFileMode = 0666; // less the umask, as for any new file

// The path with each symbolic link in its last component replaced by what it names, even
// when the link dangles (then the file is made where the link points); `st` gets the status
// of what the path names, or nothing when there is no such file.
std::string follow_links(std::string path, std::optional<struct stat>* st = nullptr) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat found {};
        if (retried([&] { return ::lstat(path.c_str(), &found); }) != 0) break;
        if (!S_ISLNK(found.st_mode)) {
            if (st != nullptr) *st = found;
            return path;
        }
        std::error_code ec;
        fs::path link = fs::read_symlink(path, ec);
        if (ec) break;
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

mode_t process_umask() {
    static const mode_t mask = [] {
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
    std::uint64_t mix =
        std::uint64_t(now) * 0x9E3779B97F4A7C15ULL ^ reinterpret_cast<std::uintptr_t>(owner);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<std::uint32_t>(mix >> 32 ^ mix));
    return real + std::string(kTempMark) + suffix;
}

// Whether this process may write the file, without asking the kernel in the usual cases.
bool writable(const std::string& path, const struct stat& st) {
    static const uid_t euid = ::geteuid();
    if (euid == 0 || (st.st_uid == euid && (st.st_mode & S_IWUSR) != 0)) return true;
    return ::access(path.c_str(), W_OK) == 0;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, std::optional<off_t> at) {
    while (!bytes.empty()) {
        ssize_t done = at ? pwrite(fd, bytes.data(), bytes.size(), *at)
                          : ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes = bytes.subspan(std::size_t(done));
        if (at) *at += done;
    }
    return true;
}

// Patches that follow each other in the file go out in one gathered write.
constexpr std::size_t kMostPieces = 1024; // IOV_MAX on Linux

// How many of the patches from `first` on lie end to end, each where the one before ends.
std::size_t adjacent_run(std::span<const Patch> patches, std::size_t first) {
    std::size_t last = first;
    while (last + 1 < patches.size() && last + 1 - first < kMostPieces &&
           patches[last + 1].offset ==
               patches[last].offset + std::int64_t(patches[last].bytes.size()))
        ++last;
    return last - first + 1;
}

// Writes the run of adjacent patches at the first one's offset, however the system splits it.
bool write_run(int fd, std::span<const Patch> run) {
    std::vector<iovec> pieces;
    for (const Patch& patch : run)
        if (!patch.bytes.empty())
            pieces.push_back({const_cast<std::uint8_t*>(patch.bytes.data()), patch.bytes.size()});
    off_t at = off_t(run.front().offset);
    std::span<iovec> left(pieces);
    while (!left.empty()) {
        ssize_t done = ::pwritev(fd, left.data(), int(left.size()), at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        for (auto n = std::size_t(done); n > 0;) {
            std::size_t taken = std::min(n, left.front().iov_len);
            left.front().iov_base = static_cast<std::uint8_t*>(left.front().iov_base) + taken;
            left.front().iov_len -= taken;
            n -= taken;
            if (left.front().iov_len == 0) left = left.subspan(1);
        }
    }
    return true;
}

int open_retried(const char* path, int flags, mode_t mode = 0) {
    return retried([&] { return ::open(path, flags, mode); });
}

bool flush(int fd) {
    return retried([&] { return ::fsync(fd); }) == 0;
}

bool rename_retried(const std::string& from, const std::string& to) {
    return retried([&] { return std::rename(from.c_str(), to.c_str()); }) == 0;
}

// 0, or the errno of what failed.
int sync_directory(const std::string& dir) {
    int fd = open_retried(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = flush(fd) ? 0 : errno;
    ::close(fd);
    return error;
}

// Takes the lock: 0, or the errno that kept it (ETIMEDOUT once the wait's limit has passed).
// Runs that wait poll rather than block, so that the limit holds; after a second `waiting`
// is told about `name` once.
int lock(int fd, const std::string& name, const LockWait& wait) {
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

// Copies length bytes at offset of one file to the same offset of another: in the kernel,
// or (where it cannot, which `in_user_space` remembers) through a bounded buffer.
bool copy_range(int from, int to, off_t offset, off_t length, bool& in_user_space) {
    off_t in = offset, out = offset, end = offset + length;
    while (!in_user_space && in < end) {
        ssize_t done = copy_file_range(from, &in, to, &out, std::size_t(end - in), 0);
        if (done > 0) continue;
        if (done == 0) return false; // the source ended early
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return false;
        in_user_space = true;
    }
    std::vector<std::uint8_t> buffer;
    if (in < end) buffer.resize(std::size_t(std::min<off_t>(end - in, kCopyChunk)));
    while (in < end) {
        std::size_t want = std::size_t(std::min<off_t>(end - in, off_t(buffer.size())));
        ssize_t got = retried([&] { return pread(from, buffer.data(), want, in); });
        if (got <= 0 || !write_all(to, std::span(buffer).first(std::size_t(got)), in)) return false;
        in += got;
    }
    return true;
}

// The step that failed, with the errno it left (or the one given).
OutputResult failed(OutputStep step, int error = errno) {
    return {OutputFailure{step, error}};
}

const OutputResult kDone{};

} // namespace

OutputResult replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    return replace_file(path, [&](PendingFile& file) { return file.write(bytes); });
}

OutputResult replace_file(const std::string& path,
                          const std::function<OutputResult(PendingFile&)>& fill) {
    std::string real = follow_links(path);
    DirectoryLock held(dir_of(real));
    std::string name = name_of(real);
    remove_leftovers(dir_of(real), [&](std::string_view target) { return target == name; });
    PendingFile file;
    OutputResult result = file.create(path, PendingFile::Sync::durable);
    if (result) result = fill(file);
    if (result) result = file.finish();
    if (result) result = file.publish();
    return result;
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

// Every way this fails is the create step, so that a caller tells "cannot create" from
// "cannot write" by the step alone.
OutputResult PendingFile::create(const std::string& target, Sync sync) {
    target_ = target;
    std::optional<struct stat> st;
    real_ = follow_links(target, &st);
    sync_ = sync;
    bool exists = st.has_value();
    if (exists && S_ISDIR(st->st_mode)) return failed(OutputStep::create, EISDIR);
    if (exists && !S_ISREG(st->st_mode)) { // a device or FIFO is written as it stands
        in_place_ = true;
        fd_ = open_retried(real_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return fd_ >= 0 ? kDone : failed(OutputStep::create);
    }
    // Replacing a file that may not be written would defeat its protection.
    if (exists && !writable(real_, *st)) return failed(OutputStep::create, EACCES);
    // Never a privileged file: the set-user-ID and set-group-ID bits are not kept.
    mode_t mode = exists ? st->st_mode & kKeptModeBits : kNewFileMode;
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        std::string temp = temp_name(real_, this);
        fd_ = open_retried(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
        if (fd_ >= 0)
            temp_ = temp;
        else if (errno != EEXIST)
            return failed(OutputStep::create);
    }
    if (fd_ < 0) return failed(OutputStep::create, EEXIST);
    // open() took the umask off; an existing target's bits are kept exactly.
    if (exists && (mode & ~process_umask()) != mode &&
        retried([&] { return ::fchmod(fd_, mode); }) != 0)
        return failed(OutputStep::create);
    return kDone;
}

OutputResult PendingFile::write(std::span<const std::uint8_t> bytes) {
    return write_all(fd_, bytes, std::nullopt) ? kDone : failed(OutputStep::write);
}

// In the order given, so that where patches overlap the later one wins.
OutputResult PendingFile::write_patches(std::span<const Patch> patches) {
    for (std::size_t first = 0; first < patches.size();) {
        std::size_t count = adjacent_run(patches, first);
        if (!write_run(fd_, patches.subspan(first, count))) return failed(OutputStep::write);
        first += count;
    }
    return kDone;
}

// The copy is made as long as the file first (all hole), then only the stretches that hold
// data are copied, so a sparse image stays sparse.
OutputResult PendingFile::copy_from(int from, std::int64_t size) {
    if (retried([&] { return ::ftruncate(fd_, off_t(size)); }) != 0)
        return failed(OutputStep::copy);
    bool in_user_space = false;
    off_t at = 0;
    while (at < size) {
        off_t data = retried([&] { return ::lseek(from, at, SEEK_DATA); });
        if (data < 0 && errno == ENXIO) break; // only a hole is left
        off_t hole =
            data < 0 ? off_t(size) : retried([&] { return ::lseek(from, data, SEEK_HOLE); });
        if (data < 0) data = at; // no way to tell holes: copy everything
        hole = hole < 0 ? off_t(size) : std::min(hole, off_t(size));
        if (data >= hole) break;
        if (!copy_range(from, fd_, data, hole - data, in_user_space))
            return failed(OutputStep::copy);
        at = hole;
    }
    return kDone;
}

OutputResult PendingFile::finish() {
    OutputResult result =
        sync_ != Sync::durable || in_place_ || flush(fd_) ? kDone : failed(OutputStep::flush);
    bool closed = ::close(fd_) == 0;
    if (!closed && result) result = failed(OutputStep::close);
    fd_ = -1;
    return result;
}

OutputResult PendingFile::publish() {
    OutputResult result = rename_into_place();
    if (!result || in_place_ || sync_ != Sync::durable) return result;
    int error = sync_directory(dir_of(real_));
    return error == 0 ? kDone : failed(OutputStep::directory_flush, error);
}

OutputResult PendingFile::rename_into_place() {
    if (in_place_) return kDone;
    if (!rename_retried(temp_, real_)) return failed(OutputStep::rename);
    temp_.clear();
    return kDone;
}

namespace {

// An old target kept reachable under a temporary name while a set is renamed into place; a
// killed run's such names are removed by the next run like any other leftover.
struct Aside {
    std::string path;
    bool existed = false;
};

OutputResult link_aside(const PendingFile& file, Aside& aside) {
    struct stat st {};
    if (retried([&] { return ::lstat(file.replaced().c_str(), &st); }) != 0)
        return errno == ENOENT ? kDone : failed(OutputStep::link);
    aside.existed = true;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = temp_name(file.replaced(), &aside);
        if (retried([&] { return ::link(file.replaced().c_str(), name.c_str()); }) == 0) {
            aside.path = name;
            return kDone;
        }
        if (errno != EEXIST) return failed(OutputStep::link);
    }
    return failed(OutputStep::link, EEXIST);
}

void put_back(const PendingFile& file, Aside& aside) {
    if (!aside.existed) {
        ::unlink(file.replaced().c_str());
    } else if (rename_retried(aside.path, file.replaced())) {
        aside.path.clear();
    }
}

void drop_asides(std::vector<Aside>& asides) {
    for (Aside& aside : asides)
        if (!aside.path.empty()) ::unlink(aside.path.c_str());
}

// Flushes what the set's files left unflushed: all of their file system at once.
OutputResult flush_deferred(std::span<PendingFile* const> files) {
    auto deferred = std::find_if(files.begin(), files.end(), [](const PendingFile* f) {
        return f->sync() == PendingFile::Sync::deferred && !f->in_place();
    });
    if (deferred == files.end()) return kDone;
    int fd =
        open_retried(dir_of((*deferred)->replaced()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(OutputStep::flush);
    OutputResult result =
        retried([&] { return ::syncfs(fd); }) == 0 ? kDone : failed(OutputStep::flush);
    ::close(fd);
    return result;
}

// Flushes each directory that a flushed file was renamed into; the first file of a directory
// that failed, or nothing.
std::optional<SetFailure> flush_directories(std::span<PendingFile* const> files) {
    std::set<std::string> done;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i]->sync() == PendingFile::Sync::none || files[i]->in_place()) continue;
        std::string dir = dir_of(files[i]->replaced());
        if (!done.insert(dir).second) continue;
        if (int error = sync_directory(dir); error != 0)
            return SetFailure{i, {OutputStep::directory_flush, error}};
    }
    return std::nullopt;
}

} // namespace

std::optional<SetFailure> publish_set(std::span<PendingFile* const> files, bool keep_old) {
    if (files.empty()) return std::nullopt;
    if (auto flushed = flush_deferred(files); !flushed) return SetFailure{0, *flushed.failure};
    std::vector<Aside> asides(files.size());
    for (std::size_t i = 0; keep_old && i < files.size(); ++i) {
        if (files[i]->in_place()) continue;
        auto linked = link_aside(*files[i], asides[i]);
        if (linked) continue;
        drop_asides(asides);
        return SetFailure{i, *linked.failure};
    }
    auto undo = [&](std::size_t renamed) {
        for (std::size_t j = 0; keep_old && j < renamed; ++j)
            if (!files[j]->in_place()) put_back(*files[j], asides[j]);
        drop_asides(asides);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto renamed = files[i]->rename_into_place();
        if (renamed) continue;
        undo(i);
        return SetFailure{i, *renamed.failure};
    }
    // A set whose renames may not survive a crash is reported as failed, so it is put back.
    auto failed = flush_directories(files);
    undo(failed ? files.size() : 0);
    return failed;
}

DirectoryLock::DirectoryLock(const std::string& dir, const LockWait& wait) {
    fd_ = open_retried(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        // A missing directory is the files' own open's to report.
        error_ = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return;
    }
    error_ = lock(fd_, dir, wait);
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

namespace {

// What keeps a file that could be opened from being replaced.
ImageUpdate::Opened replaceable(const struct stat& held) {
    if (held.st_nlink > 1) return ImageUpdate::Opened::hard_linked;
    if (!may_take_owner_of(held)) return ImageUpdate::Opened::foreign_owner;
    return ImageUpdate::Opened::ok;
}

// Opened without blocking (a FIFO has no writer to wait for); only a regular file is kept.
// What is no regular file leaves errno EISDIR for a directory, 0 for anything else (a
// device or FIFO: nothing the system calls an error).
int open_regular(const std::string& path, int flags, struct stat& held) {
    int fd = open_retried(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    int error = 0;
    if (retried([&] { return ::fstat(fd, &held); }) != 0)
        error = errno;
    else if (S_ISREG(held.st_mode))
        return fd;
    else if (S_ISDIR(held.st_mode))
        error = EISDIR;
    ::close(fd);
    errno = error;
    return -1;
}

ImageUpdate::Opening cannot_open(OutputStep step, int error = errno) {
    return {ImageUpdate::Opened::cannot_open, {step, error}, {}};
}

// What keeps the copy from being made beside the file: a directory this process may not write.
ImageUpdate::Opening copy_room(const std::string& path) {
    std::string dir = dir_of(path);
    if (::access(dir.c_str(), W_OK) == 0) return {ImageUpdate::Opened::ok, {}, {}};
    return {ImageUpdate::Opened::cannot_open, {OutputStep::create, errno}, dir};
}

} // namespace

ImageUpdate::Opening ImageUpdate::open(const std::string& path, Mode mode, const LockWait& wait) {
    mode_ = mode;
    if (mode == Mode::probe) return probe(path);
    // A run that renamed its copy over the path while this one waited has locked a file that
    // is no longer the image: lock again whatever the path names now, within the one limit.
    auto deadline = std::chrono::steady_clock::now() + wait.limit;
    for (;;) {
        struct stat held {
        }, named{};
        fd_ = open_regular(path, O_RDWR, held);
        if (fd_ < 0) return cannot_open(OutputStep::open);
        auto left = std::chrono::duration_cast<std::chrono::seconds>(
            std::max(deadline - std::chrono::steady_clock::now(),
                     std::chrono::steady_clock::duration::zero()));
        if (int error = lock(fd_, path, {wait.told, left, wait.called_off}); error != 0)
            return cannot_open(OutputStep::lock, error);
        if (retried([&] { return ::fstat(fd_, &held); }) != 0) return cannot_open(OutputStep::lock);
        path_ = follow_links(path);
        if (retried([&] { return ::stat(path_.c_str(), &named); }) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            if (Opened why = replaceable(held); why != Opened::ok) return {why, {}, {}};
            if (Opening room = copy_room(path_); room.status != Opened::ok) return room;
            size_ = held.st_size;
            std::string name = name_of(path_);
            remove_leftovers(dir_of(path_), [&](std::string_view t) { return t == name; });
            return {Opened::ok, {}, {}};
        }
        ::close(fd_);
        fd_ = -1;
    }
}

ImageUpdate::Opening ImageUpdate::probe(const std::string& path) {
    struct stat held {};
    fd_ = open_regular(path, O_RDONLY, held);
    if (fd_ < 0 || ::access(path.c_str(), W_OK) != 0) return cannot_open(OutputStep::open);
    if (Opened why = replaceable(held); why != Opened::ok) return {why, {}, {}};
    path_ = follow_links(path);
    if (Opening room = copy_room(path_); room.status != Opened::ok) return room;
    size_ = held.st_size;
    return {Opened::ok, {}, {}};
}

std::optional<std::int64_t> ImageUpdate::size() const {
    if (fd_ < 0) return std::nullopt;
    return size_;
}

std::optional<std::size_t> ImageUpdate::read_at(std::int64_t offset,
                                                std::span<std::uint8_t> bytes) const {
    if (fd_ < 0) return std::nullopt;
    return read_descriptor(fd_, offset, bytes);
}

void ImageUpdate::prepare() {
    if (mode_ == Mode::probe || fd_ < 0 || copy_) return;
    PendingFile& copy = copy_.emplace();
    OutputResult result = copy.create(path_, PendingFile::Sync::durable);
    if (result && !copy_owner_and_attributes(fd_, path_, copy.descriptor(), path_))
        result = failed(OutputStep::attributes);
    if (result) result = copy.copy_from(fd_, size_);
    // Only a head start for the flush before the rename, which then waits for little more
    // than the pages the regions change; that flush is checked, this start needs no check.
    if (result && !copy.in_place())
        static_cast<void>(::sync_file_range(copy.descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE));
    copied_ = result;
}

ImageUpdate::Outcome ImageUpdate::replace(std::span<const Patch> regions) {
    if (mode_ == Mode::probe) return {Replaced::failed, {OutputStep::open, EBADF}};
    prepare();
    OutputResult result = copied_;
    if (result) result = copy_->write_patches(regions);
    if (result) result = copy_->finish();
    if (result) result = copy_->rename_into_place();
    copy_.reset(); // a later replace() starts from the file as it is then
    if (!result) return {Replaced::failed, *result.failure};
    if (int error = sync_directory(dir_of(path_)); error != 0)
        return {Replaced::not_flushed, {OutputStep::directory_flush, error}};
    return {Replaced::ok, {}};
}

ImageUpdate::~ImageUpdate() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace io
