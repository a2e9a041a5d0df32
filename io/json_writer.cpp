#include "io/json_writer.h"

#include "io/text_format.h"

namespace io {

namespace {

// How many bytes the well-formed UTF-8 sequence at the start of `text` takes; 0 when its
// first byte starts none (a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF, or a sequence cut short).
std::size_t utf8_sequence(std::string_view text) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(0);
    std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || text.size() < length) return 0;
    // The second byte's range is narrower after E0, ED, F0 and F4.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((at(k) & 0xC0) != 0x80) return 0;
    return length;
}

} // namespace

std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (std::size_t k = 0; k < text.size(); ++k) {
        char ch = text[k];
        auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            quoted += '\\';
            quoted += ch;
        } else if (byte < 0x20) {
            quoted += format("\\u%04x", byte);
        } else if (byte < 0x80) {
            quoted += ch;
        } else if (std::size_t length = utf8_sequence(text.substr(k)); length > 0) {
            quoted += text.substr(k, length);
            k += length - 1;
        } else {
            // A byte that is no UTF-8: the lone surrogate a surrogateescape decoder turns
            // back into that byte, so a script recovers the file's name.
            quoted += format("\\udc%02x", byte);
        }
    }
    return quoted + '"';
}

void JsonWriter::next_item() {
    if (after_key_ || levels_.empty()) {
        after_key_ = false;
        return;
    }
    Level& level = levels_.back();
    if (level.members++ > 0) out_ << ',';
    if (level.layout == Layout::lines)
        out_ << '\n' << std::string(2 * levels_.size(), ' ');
    else if (level.layout == Layout::spaced && level.members > 1)
        out_ << ' ';
}

JsonWriter& JsonWriter::open(char bracket, Layout layout) {
    next_item();
    out_ << bracket;
    levels_.push_back({layout});
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    Level level = levels_.back();
    levels_.pop_back();
    if (level.layout == Layout::lines && level.members > 0)
        out_ << '\n' << std::string(2 * levels_.size(), ' ');
    out_ << bracket;
    return *this;
}

JsonWriter& JsonWriter::begin_object(Layout layout) {
    return open('{', layout);
}

JsonWriter& JsonWriter::end_object() {
    return close('}');
}

JsonWriter& JsonWriter::begin_array(Layout layout) {
    return open('[', layout);
}

JsonWriter& JsonWriter::end_array() {
    return close(']');
}

JsonWriter& JsonWriter::key(std::string_view name) {
    next_item();
    out_ << json_string(name) << (levels_.back().layout == Layout::compact ? ":" : ": ");
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    next_item();
    out_ << json_string(text);
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    next_item();
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    next_item();
    out_ << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::value(std::nullptr_t) {
    next_item();
    out_ << "null";
    return *this;
}

} // namespace io
