// The compiler's progress messages, gathered in one buffer and handed to the output stream in
// large pieces. A loop-heavy score prints thousands of short messages; each is put together
// here without an allocation (the number with std::to_chars) instead of being formatted into
// a string of its own and passed through the stream one by one.
//
// Whoever writes to the stream directly flushes this buffer first, so that the text keeps its
// order; the compiler does it before every other message and at the end of a compile.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

namespace score {

class MessageBuffer {
  public:
    // Few writes for a large score's progress, yet few pages for the buffer to touch.
    static constexpr std::size_t kCapacity = 32 * 1024;

    explicit MessageBuffer(std::ostream& out) : out_(out) {}
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    ~MessageBuffer() { flush(); }

    void put(std::string_view text) {
        if (text.size() > capacity_ - used_ && !make_room(text.size())) {
            out_.write(text.data(), std::streamsize(text.size())); // longer than the buffer
            return;
        }
        char* at = bytes_.get() + used_;
        append(at, text);
        used_ = std::size_t(at - bytes_.get());
    }

    // before, the value in decimal (as "%d" prints it), after.
    void put(std::string_view before, std::int32_t value, std::string_view after) {
        std::size_t most = before.size() + kMaxDigits + after.size();
        if (most > capacity_ - used_ && !make_room(most)) {
            put(before);
            char digits[kMaxDigits];
            put({digits,
                 std::size_t(std::to_chars(digits, digits + kMaxDigits, value).ptr - digits)});
            put(after);
            return;
        }
        char* at = bytes_.get() + used_;
        append(at, before);
        at = std::to_chars(at, at + kMaxDigits, value).ptr;
        append(at, after);
        used_ = std::size_t(at - bytes_.get());
    }

    // Hands everything gathered so far to the stream.
    void flush() {
        if (used_ == 0) return;
        out_.write(bytes_.get(), std::streamsize(used_));
        used_ = 0;
    }

  private:
    static constexpr std::size_t kMaxDigits = 11; // "-2147483648"

    static void append(char*& at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }

    // Makes room for `size` more bytes: allocates the buffer on first use, flushes it when
    // full; false (with the buffer flushed) when `size` exceeds the whole buffer.
    bool make_room(std::size_t size) {
        if (!bytes_) {
            bytes_ = std::make_unique_for_overwrite<char[]>(kCapacity);
            capacity_ = kCapacity;
        }
        flush();
        return size <= capacity_;
    }

    std::ostream& out_;
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0; // until the buffer is allocated
    std::size_t used_ = 0;
};

} // namespace score
