// Standard output as a std::ostream, written straight to file descriptor 1 through a buffer of
// its own. The programs' mains use it instead of std::cout: <iostream> would construct the
// eight standard streams at every start, and std::cout's writes go through stdio's buffer as
// well. Whatever is still buffered goes out on flush() and when the stream is destroyed.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>

namespace formats {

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

  private:
    static constexpr std::size_t kBufferSize = 16 * 1024;

    bool write_all(const char* text, std::size_t count);
    bool drain();

    int fd_;
    std::array<char, kBufferSize> buffer_;
};

class StandardOutput : public std::ostream {
  public:
    // Standard output, or another descriptor (standard error).
    explicit StandardOutput(int fd = 1);
    ~StandardOutput() override;

  private:
    DescriptorBuffer buffer_;
};

// The same for standard error (file descriptor 2), where the programs' diagnostics go.
class StandardError : public std::ostream {
  public:
    StandardError();
    ~StandardError() override;

  private:
    DescriptorBuffer buffer_;
};

} // namespace formats
