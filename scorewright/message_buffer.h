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

namespace scorewright {

class MessageBuffer {
  public:
    static constexpr std::size_t kCapacity = 64 * 1024;

    explicit MessageBuffer(std::ostream& out) : out_(out) {}
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    ~MessageBuffer() { flush(); }

    void put(std::string_view text) {
        if (text.size() > kCapacity / 2) { // never one of the compiler's own messages
            flush();
            out_.write(text.data(), std::streamsize(text.size()));
            return;
        }
        char* at = room(text.size());
        append(at, text);
        used_ = std::size_t(at - bytes_.get());
    }

    // before, the value in decimal (as "%d" prints it), after.
    void put(std::string_view before, std::int32_t value, std::string_view after) {
        char digits[kMaxDigits];
        std::string_view number(
            digits, std::size_t(std::to_chars(digits, digits + kMaxDigits, value).ptr - digits));
        if (before.size() + after.size() > kCapacity / 2) {
            put(before);
            put(number);
            put(after);
            return;
        }
        char* at = room(before.size() + number.size() + after.size());
        append(at, before);
        append(at, number);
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

    // Where `size` more bytes go (at most kCapacity); the buffer is allocated on first use
    // and flushed when full.
    char* room(std::size_t size) {
        if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(kCapacity);
        if (kCapacity - used_ < size) flush();
        return bytes_.get() + used_;
    }

    std::ostream& out_;
    std::unique_ptr<char[]> bytes_;
    std::size_t used_ = 0;
};

} // namespace scorewright
