/*
 * Wraps stdio calls so that failures come back as false, an empty optional or a short count. Only
 * close() reports a failed flush; the destructor and move assignment drop fclose's result. The
 * other members hand the stream straight to stdio, so a File must be tested after opening.
 */
#include "formats/file_io.h"

#include <algorithm>

namespace formats {

// Unbuffered: the toolkit reads and writes whole items and tables, which stdio's buffer would
// only split into extra system calls (and, on a file opened for update, extra reads around
// every seek).
File File::open(const std::string& path, const char* mode) {
    std::FILE* fp = std::fopen(path.c_str(), mode);
    // setvbuf has to come before any other operation on the stream.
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
    // fseek takes a long, 32 bits on some platforms, where the cast would change a larger offset.
    if (offset < 0 || offset > LONG_MAX) return false;
    return std::fseek(fp_, static_cast<long>(offset), SEEK_SET) == 0;
}

bool File::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    return std::fwrite(bytes.data(), 1, bytes.size(), fp_) == bytes.size();
}

std::size_t File::read(std::span<std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    return std::fread(bytes.data(), 1, bytes.size(), fp_);
}

std::optional<std::vector<std::uint8_t>> File::read_rest(std::size_t limit) {
    constexpr std::size_t chunk = 64 * 1024;
    std::vector<std::uint8_t> bytes;
    // With 70000 bytes left and a higher limit, the rounds read 65536 and 4464; the short count
    // ends the loop, and ferror then tells failure from end of file.
    while (bytes.size() < limit) {
        std::size_t want = std::min(chunk, limit - bytes.size());
        std::size_t have = bytes.size();
        bytes.resize(have + want);
        std::size_t got = std::fread(bytes.data() + have, 1, want, fp_);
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
    // ferror also catches writes that failed earlier, since its flag stays set.
    bool flushed = std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
    bool closed = std::fclose(fp_) == 0;
    // The stream is gone even if fclose failed, so the destructor must not close it again.
    fp_ = nullptr;
    return flushed && closed;
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    File file = File::open(path, "rb");
    if (!file) return std::nullopt;
    auto size = file.size();
    // Without the seek back, the read would start at the end and get nothing.
    if (!size || !file.seek(0)) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    if (file.read(bytes) != bytes.size()) return std::nullopt;
    return bytes;
}

} // namespace formats
