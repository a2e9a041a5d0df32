// A thin owner of a C stdio stream. Every write, seek and close says whether it worked, so
// a full disk or a vanished directory is never reported as success.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace formats {

class File {
  public:
    File() = default;
    static File open(const std::string& path, const char* mode);
    File(File&& other) noexcept : fp_(other.fp_) { other.fp_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    explicit operator bool() const { return fp_ != nullptr; }
    std::FILE* get() const { return fp_; }

    bool seek(std::int64_t offset);
    bool write(std::span<const std::uint8_t> bytes);
    // Reads up to bytes.size() bytes; returns how many arrived.
    std::size_t read(std::span<std::uint8_t> bytes);
    // Everything from the current position to the end of the file, but no more than limit
    // bytes; nothing when a read fails, so an unreadable input is never taken for a short one.
    std::optional<std::vector<std::uint8_t>> read_rest(std::size_t limit);
    // Size of the file, from a seek to its end; the position is left at the end.
    std::optional<std::int64_t> size();
    // Flushes and closes; false when any buffered write failed on the way out.
    bool close();

  private:
    explicit File(std::FILE* fp) : fp_(fp) {}
    std::FILE* fp_ = nullptr;
};

// The whole file, or nothing when it cannot be opened or read in full.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

} // namespace formats
