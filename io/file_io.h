// A thin owner of a C stdio stream. Every write, seek and close says whether it worked, so
// a full disk or a vanished directory is never reported as success; the errno of the last
// open, seek, size or read that failed is kept with it, so that the reason a report gives is
// that call's and not whatever came after it.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace io {

class File {
  public:
    File() = default;
    // Interrupted opens are retried.
    static File open(const std::string& path, const char* mode);
    // For reading, without waiting for a FIFO's writer: for an input that must be a regular
    // file (check is_regular()), so that a FIFO is refused at once instead of hanging the run.
    static File open_without_waiting(const std::string& path);
    File(File&& other) noexcept : fp_(other.fp_), error_(other.error_) { other.fp_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    explicit operator bool() const { return fp_ != nullptr; }
    std::FILE* get() const { return fp_; }

    bool seek(std::int64_t offset);
    bool write(std::span<const std::uint8_t> bytes);
    // Reads up to bytes.size() bytes, across interrupted calls; returns how many arrived.
    // Fewer mean the end of the file or a failure: failed() tells which.
    std::size_t read(std::span<std::uint8_t> bytes);
    // Whether a read of this file has failed (not merely met the end).
    bool failed() const;
    // Whether the file is a regular file (not a directory, device or FIFO).
    bool is_regular() const;
    bool is_directory() const;
    // Everything from the current position to the end of the file, but no more than limit
    // bytes; nothing when a read fails, so an unreadable input is never taken for a short one.
    std::optional<std::vector<std::uint8_t>> read_rest(std::size_t limit);
    // Size of the file, from a seek to its end; the position is left at the end.
    std::optional<std::int64_t> size();
    // Flushes and closes; false when any buffered write failed on the way out.
    bool close();
    // The errno of the last open, seek, size or read that failed; 0 when none has.
    int error() const { return error_; }

  private:
    File(std::FILE* fp, int error) : fp_(fp), error_(error) {}
    // false, with the errno the failed call left.
    bool failed_with(int error);
    std::FILE* fp_ = nullptr;
    int error_ = 0;
};

// Why a whole file could not be read, with the errno of the call that failed.
enum class ReadStep {
    open,      // it cannot be opened
    too_large, // a regular file over the limit: nothing of it was read
    allocate,  // no memory for it
    read,      // its size, a seek or a read failed, or it is no regular file over the limit
};
struct ReadFailure {
    ReadStep step;
    int error = 0;         // errno, for open and read
    std::int64_t size = 0; // the file's size, when it is known
};
// What reading a text file whole gives: its text, or why not.
struct WholeText {
    std::optional<std::string> text;
    ReadFailure failure{ReadStep::open};
};

// The whole file, in one read of its size. At most max_bytes; `spare` bytes of room after
// them are reserved too, for a reader that appends (a tokenizer's lookahead) without a copy.
WholeText read_whole_text(const std::string& path, std::int64_t max_bytes, std::size_t spare = 0);

// The whole file, or nothing and the reason when it cannot be opened or read in full.
struct WholeBytes {
    std::optional<std::vector<std::uint8_t>> bytes;
    ReadFailure failure{ReadStep::open};
};
WholeBytes read_whole_bytes(const std::string& path);

// A small input of a known size beside another (a song's record files): at most limit bytes
// of it, read only when it is a regular file, so a huge file costs a short read and a FIFO
// cannot hang the run.
enum class SmallFileStatus {
    ok,
    absent,      // no such file (a dangling symbolic link counts as none)
    not_regular, // a directory, a device, a FIFO, or a file of /proc that gives more than its size
    unreadable,  // it exists but cannot be looked at, opened or read
};
struct SmallFile {
    SmallFileStatus status = SmallFileStatus::absent;
    std::vector<std::uint8_t> bytes; // at most limit bytes
    std::int64_t size = 0;           // the whole file's size
    // When unreadable: the errno of the call that failed; ENOENT when absent; EISDIR for a
    // directory, so that a report can give the system's reason.
    int error = 0;
};
SmallFile read_small_file(const std::string& path, std::size_t limit);

} // namespace io
