#include "io/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace io {

namespace {

// Opened for reading without blocking on a FIFO that has no writer; reads block again.
int open_input(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fd;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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
    if (fp != nullptr) std::setvbuf(fp, nullptr, _IONBF, 0);
    return File(fp);
}

File File::open_without_waiting(const std::string& path) {
    int fd = open_input(path);
    std::FILE* fp = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fp == nullptr && fd >= 0) ::close(fd);
    if (fp != nullptr) std::setvbuf(fp, nullptr, _IONBF, 0);
    return File(fp);
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fp_ != nullptr) std::fclose(fp_);
        fp_ = other.fp_;
        other.fp_ = nullptr;
    }
    return *this;
}

File::~File() {
    if (fp_ != nullptr) std::fclose(fp_);
}

bool File::seek(std::int64_t offset) {
    if (offset < 0 || offset > LONG_MAX) return false;
    return std::fseek(fp_, static_cast<long>(offset), SEEK_SET) == 0;
}

bool File::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    return std::fwrite(bytes.data(), 1, bytes.size(), fp_) == bytes.size();
}

std::size_t File::read(std::span<std::uint8_t> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        got += std::fread(bytes.data() + got, 1, bytes.size() - got, fp_);
        if (got == bytes.size() || std::ferror(fp_) == 0 || errno != EINTR) break;
        std::clearerr(fp_); // a signal arrived; what was asked for is still to come
    }
    return got;
}

bool File::failed() const {
    return std::ferror(fp_) != 0;
}

bool File::is_regular() const {
    struct stat st {};
    return ::fstat(::fileno(fp_), &st) == 0 && S_ISREG(st.st_mode);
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
    if (std::fseek(fp_, 0, SEEK_END) != 0) return std::nullopt;
    long end = std::ftell(fp_);
    if (end < 0) return std::nullopt;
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
    if (!file) return {std::nullopt, {ReadStep::open, errno}};
    auto size = file.size();
    if (size && *size > max_bytes && file.is_regular())
        return {std::nullopt, {ReadStep::too_large, 0, *size}};
    if (!size || *size > max_bytes) return {std::nullopt, {ReadStep::read, errno}};
    Buffer bytes;
    try {
        bytes.reserve(static_cast<std::size_t>(*size) + spare);
        bytes.resize(static_cast<std::size_t>(*size));
    } catch (const std::bad_alloc&) {
        return {std::nullopt, {ReadStep::allocate, ENOMEM, *size}};
    }
    auto span = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    if (!file.seek(0) || file.read(span) != span.size())
        return {std::nullopt, {ReadStep::read, errno, *size}};
    return {std::move(bytes), {}};
}

} // namespace

WholeText read_whole_text(const std::string& path, std::int64_t max_bytes, std::size_t spare) {
    auto read = read_whole<std::string>(path, max_bytes, spare);
    return {std::move(read.bytes), read.failure};
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    return read_whole<std::vector<std::uint8_t>>(path, INT64_MAX, 0).bytes;
}

} // namespace io

namespace io {

SmallFile read_small_file(const std::string& path, std::size_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        bool none = errno == ENOENT && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
        return {none ? SmallFileStatus::absent : SmallFileStatus::unreadable, {}};
    }
    if (!S_ISREG(st.st_mode)) return {SmallFileStatus::not_regular, {}};
    File file = File::open_without_waiting(path);
    if (!file) return {SmallFileStatus::unreadable, {}};
    if (!file.is_regular()) return {SmallFileStatus::not_regular, {}}; // swapped since the stat
    SmallFile small{SmallFileStatus::ok, std::vector<std::uint8_t>(limit), st.st_size};
    small.bytes.resize(file.read(small.bytes));
    if (file.failed()) return {SmallFileStatus::unreadable, {}};
    return small;
}

} // namespace io
