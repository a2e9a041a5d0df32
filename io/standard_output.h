// Standard output as a std::ostream, written straight to file descriptor 1 through a buffer of
// its own. The programs' mains use it instead of std::cout: <iostream> would construct the
// eight standard streams at every start, and std::cout's writes go through stdio's buffer as
// well. Whatever is still buffered goes out on flush() and when the stream is destroyed.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <unistd.h>

namespace io {

class DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int fd);
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;
    ~DescriptorBuffer() override;

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  public:
    // The errno of the first write that failed, or 0.
    int error() const { return error_; }

  private:
    static constexpr std::size_t kBufferSize = 16 * 1024;

    bool write_all(const char* text, std::size_t count);
    bool drain();

    int fd_;
    int error_ = 0;
    std::array<char, kBufferSize> buffer_;
};

class StandardOutput : public std::ostream {
  public:
    // Standard output, or another descriptor (standard error).
    explicit StandardOutput(int fd = STDOUT_FILENO);
    ~StandardOutput() override;

    // Flushes; the run's exit status, or after a word on `err` when the descriptor refused
    // what was written (a full disk, a closed pipe), since a run whose output was lost has not
    // succeeded: 3 when the run had replaced a file already (mark_replaced), else -1.
    int finish(int status, std::string_view program, std::ostream& err);

  private:
    DescriptorBuffer buffer_;
};

// Tells the stream a run reports on that the run has replaced a file (the image, an output):
// a report lost after that is no refused run.
void mark_replaced(std::ostream& out);
bool was_replaced(std::ostream& out);

// A stream that drops what it is given, for in-process runs that want no warnings.
std::ostream& discarded();

} // namespace io
