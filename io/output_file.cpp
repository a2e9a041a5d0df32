#include "io/output_file.h"

#include "io/directory_lock.h"
#include "io/file_attributes.h"
#include "io/output_steps.h"
#include "io/retry.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace io {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20; // the user-space copy's buffer
constexpr mode_t kNewFileMode = 0666;       // less the umask, as for any new file

mode_t process_umask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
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

} // namespace io
