/*
 * Carries a stream's text to a file descriptor through one fixed buffer and remembers the first
 * write that failed. Formatted output reaches overflow and xsputn, which fill the buffer and call
 * drain when it is full; a flush arrives through sync. The error stays in the buffer object, so
 * finish can still find it after earlier output has failed and change the exit status accordingly.
 */
#include "io/standard_output.h"

#include "io/exit_status.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace io {

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorBuffer::~DescriptorBuffer() {
    drain();
}

// Every byte, across short writes and interrupted calls; false when the descriptor refuses.
bool DescriptorBuffer::write_all(const char* text, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd_, text, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Only the first failure is kept. A write of 0 bytes sets no errno, so EIO stands in
            // and error() is not left at 0.
            if (error_ == 0) error_ = written < 0 ? errno : EIO;
            return false;
        }
        text += written;
        count -= std::size_t(written);
    }
    return true;
}

bool DescriptorBuffer::drain() {
    std::size_t pending = std::size_t(pptr() - pbase());
    // The buffer is emptied before the write, so bytes the descriptor refused are dropped and a
    // later flush or the destructor does not send them again.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return write_all(buffer_.data(), pending);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type ch) {
    if (!drain()) return traits_type::eof();
    // Called with eof there is no character to store, and any value other than eof reports
    // success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

// A piece that fits is buffered; a larger one goes out in one write after what is buffered.
std::streamsize DescriptorBuffer::xsputn(const char* text, std::streamsize count) {
    auto size = std::size_t(count);
    if (size <= std::size_t(epptr() - pptr())) {
        std::memcpy(pptr(), text, size);
        pbump(int(size));
        return count;
    }
    if (!drain()) return 0;
    // The buffer is empty now, so the repeated call takes the copying branch and goes no deeper.
    if (size < buffer_.size()) return xsputn(text, count);
    return write_all(text, size) ? count : 0;
}

int DescriptorBuffer::sync() {
    return drain() ? 0 : -1;
}

// The base is constructed before buffer_, so it starts without a buffer, which sets badbit;
// rdbuf() attaches the buffer and clears that state.
StandardOutput::StandardOutput(int fd) : std::ostream(nullptr), buffer_(fd) {
    rdbuf(&buffer_);
}

int StandardOutput::finish(int status, std::string_view program, std::ostream& err) {
    flush();
    // The stream's own state counts too: it can be bad with no errno recorded, and the message
    // then gives EIO.
    if (buffer_.error() == 0 && good()) return status;
    err << program << ": cannot write to standard output: "
        << std::strerror(buffer_.error() != 0 ? buffer_.error() : EIO) << '\n';
    err.flush();
    return was_replaced(*this) ? kReportLost : kFatal;
}

namespace {
// The slot every stream has for it, one index for the process.
int replaced_slot() {
    // xalloc() gives a new index at each call, so it runs once; a stream never marked reads 0
    // there.
    static const int slot = std::ios_base::xalloc();
    return slot;
}
} // namespace

void mark_replaced(std::ostream& out) {
    out.iword(replaced_slot()) = 1;
}

bool was_replaced(std::ostream& out) {
    return out.iword(replaced_slot()) != 0;
}

namespace {
// Takes every character and keeps none.
class DiscardingBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};
} // namespace

std::ostream& discarded() {
    static DiscardingBuffer buffer;
    static std::ostream stream(&buffer);
    return stream;
}

StandardOutput::~StandardOutput() {
    flush();
}

} // namespace io
