#include "io/file_io.h"

#include "io/read_descriptor.h"
#include "io/retry.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace io {

namespace {

// Opened for reading without blocking on a FIFO that has no writer; reads block again. -1
// with the errno of the call that failed in `error`.
int open_input(const std::string& path, int& error) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return fd;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Unbuffered: the toolkit reads and writes whole items and tables, which stdio's buffer would
// only split into extra system calls (and, on a file opened for update, extra reads around
// every seek).
File File::open(const std::string& path, const char* mode) {
    std::FILE* fp = nullptr;
    do fp = std::fopen(path.c_str(), mode);
    while (fp == nullptr && errno == EINTR);
    if (fp == nullptr) return File(nullptr, errno);
    std::setvbuf(fp, nullptr, _IONBF, 0);
    return File(fp, 0);
}

File File::open_without_waiting(const std::string& path) {
    int error = 0;
    int fd = open_input(path, error);
    if (fd < 0) return File(nullptr, error);
    std::FILE* fp = ::fdopen(fd, "rb");
    if (fp == nullptr) {
        error = errno;
        ::close(fd);
        return File(nullptr, error);
    }
    std::setvbuf(fp, nullptr, _IONBF, 0);
    return File(fp, 0);
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fp_ != nullptr) std::fclose(fp_);
        fp_ = other.fp_;
        error_ = other.error_;
        other.fp_ = nullptr;
    }
    return *this;
}

File::~File() {
    if (fp_ != nullptr) std::fclose(fp_);
}

bool File::failed_with(int error) {
    error_ = error;
    return false;
}

bool File::seek(std::int64_t offset) {
    if (offset < 0) return failed_with(EINVAL);
    if (offset > LONG_MAX) return failed_with(EOVERFLOW);
    return retried([&] { return std::fseek(fp_, static_cast<long>(offset), SEEK_SET); }) == 0 ||
           failed_with(errno);
}

bool File::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    return std::fwrite(bytes.data(), 1, bytes.size(), fp_) == bytes.size();
}

std::size_t File::read(std::span<std::uint8_t> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        got += std::fread(bytes.data() + got, 1, bytes.size() - got, fp_);
        if (got == bytes.size() || std::ferror(fp_) == 0) break;
        if (int error = errno; error != EINTR) {
            failed_with(error);
            break;
        }
        std::clearerr(fp_); // a signal arrived; what was asked for is still to come
    }
    return got;
}

bool File::failed() const {
    return std::ferror(fp_) != 0;
}

bool File::is_regular() const {
    struct stat st {};
    return retried([&] { return ::fstat(::fileno(fp_), &st); }) == 0 && S_ISREG(st.st_mode);
}

bool File::is_directory() const {
    struct stat st {};
    return retried([&] { return ::fstat(::fileno(fp_), &st); }) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<std::uint8_t>> File::read_rest(std::size_t limit) {
    constexpr std::size_t chunk = 64 * 1024;
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < limit) {
        std::size_t want = std::min(chunk, limit - bytes.size());
        std::size_t have = bytes.size();
        bytes.resize(have + want);
        std::size_t got = read(std::span(bytes).subspan(have, want));
        bytes.resize(have + got);
        if (got < want) break;
    }
    if (std::ferror(fp_) != 0) return std::nullopt;
    return bytes;
}

std::optional<std::int64_t> File::size() {
    long end = retried([&] { return std::fseek(fp_, 0, SEEK_END); }) == 0 ? std::ftell(fp_) : -1;
    if (end < 0) {
        failed_with(errno);
        return std::nullopt;
    }
    return end;
}

bool File::close() {
    if (fp_ == nullptr) return true;
    bool flushed = std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
    bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    return flushed && closed;
}

namespace {

template <class Buffer> struct WholeRead {
    std::optional<Buffer> bytes;
    ReadFailure failure{ReadStep::open};
};

template <class Buffer>
WholeRead<Buffer> read_whole(const std::string& path, std::int64_t max_bytes, std::size_t spare) {
    File file = File::open(path, "rb");
    if (!file) return {std::nullopt, {ReadStep::open, file.error()}};
    auto size = file.size();
    if (size && *size > max_bytes && file.is_regular())
        return {std::nullopt, {ReadStep::too_large, 0, *size}};
    // No size, or a device or FIFO that claims more than the limit.
    if (!size || *size > max_bytes)
        return {std::nullopt, {ReadStep::read, size ? 0 : file.error()}};
    Buffer bytes;
    try {
        bytes.reserve(static_cast<std::size_t>(*size) + spare);
        bytes.resize(static_cast<std::size_t>(*size));
    } catch (const std::bad_alloc&) {
        return {std::nullopt, {ReadStep::allocate, ENOMEM, *size}};
    }
    auto span = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    if (!file.seek(0) || file.read(span) != span.size())
        return {std::nullopt, {ReadStep::read, file.error(), *size}};
    return {std::move(bytes), {}};
}

} // namespace

WholeText read_whole_text(const std::string& path, std::int64_t max_bytes, std::size_t spare) {
    auto read = read_whole<std::string>(path, max_bytes, spare);
    return {std::move(read.bytes), read.failure};
}

WholeBytes read_whole_bytes(const std::string& path) {
    auto read = read_whole<std::vector<std::uint8_t>>(path, INT64_MAX, 0);
    return {std::move(read.bytes), read.failure};
}

} // namespace io

namespace io {

namespace {

// Why a path could not be opened: absent when there is nothing at all (not even a dangling
// symbolic link), else unreadable with the open's errno.
SmallFile unopened(const std::string& path, int error) {
    struct stat st {};
    bool none = error == ENOENT && retried([&] { return ::lstat(path.c_str(), &st); }) != 0 &&
                errno == ENOENT;
    if (none) return SmallFile{SmallFileStatus::absent, {}, 0, ENOENT};
    return SmallFile{SmallFileStatus::unreadable, {}, 0, error};
}

SmallFile not_regular(const struct stat& st) {
    return {SmallFileStatus::not_regular, {}, 0, S_ISDIR(st.st_mode) ? EISDIR : 0};
}

SmallFile unreadable(int error) {
    return {SmallFileStatus::unreadable, {}, 0, error};
}

// Closes the descriptor however the read ends; an input's close has nothing to report.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

} // namespace

// On the descriptor alone, a few calls a file: without waiting for a FIFO's writer (which is
// refused as no regular file before anything is read, so the open's O_NONBLOCK never matters
// to a read), and looked at through the descriptor, since the path may have been swapped.
SmallFile read_small_file(const std::string& path, std::size_t limit) {
    int fd = retried([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return unopened(path, errno);
    Descriptor held{fd};
    struct stat st {};
    if (retried([&] { return ::fstat(fd, &st); }) != 0) return unreadable(errno);
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    // Room for one byte more than the file says it holds, so that a file that gives more is
    // caught, but no more than that: a zeroed buffer of `limit` bytes per file costs a whole
    // build of small samples more than reading them.
    auto room =
        std::min<std::int64_t>(std::int64_t(limit), std::max<std::int64_t>(st.st_size, 0) + 1);
    SmallFile small{SmallFileStatus::ok, std::vector<std::uint8_t>(std::size_t(room)), st.st_size};
    std::optional<std::size_t> got = read_descriptor(fd, 0, small.bytes);
    if (!got) return unreadable(errno);
    small.bytes.resize(*got);
    // A file of /proc or /sys calls itself regular, but gives more or fewer bytes than its size.
    if (std::int64_t(small.bytes.size()) != std::min<std::int64_t>(std::int64_t(limit), st.st_size))
        return not_regular(st);
    return small;
}

} // namespace io
