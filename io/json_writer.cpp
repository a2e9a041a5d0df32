#include "io/json_writer.h"

#include "io/text_format.h"

namespace io {

std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            quoted += '\\';
            quoted += ch;
        } else if (byte < 0x20) {
            quoted += format("\\u%04x", byte);
        } else {
            quoted += ch;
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
