// The toolkit's JSON: romsifter's map for scripts and scorewright's diagnostics lines are
// written by one writer, so that both escape and lay out text alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace io {

// text as a JSON string literal, quotes included; control characters as \u00xx (lower case,
// as the common JSON encoders write them).
std::string json_string(std::string_view text);

// Writes one JSON value to a stream as it is built. Each object or array is laid out as it
// asks: one member a line, indented by two spaces a level (an empty one stays "[]"); on one
// line with a space after each ":" and ","; or on one line without spaces.
class JsonWriter {
  public:
    enum class Layout { lines, spaced, compact };

    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& begin_object(Layout layout = Layout::spaced);
    JsonWriter& end_object();
    JsonWriter& begin_array(Layout layout = Layout::spaced);
    JsonWriter& end_array();
    // The next member's name, in an object; its value follows.
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(int number) { return value(std::int64_t{number}); }
    JsonWriter& value(unsigned number) { return value(std::int64_t{number}); }
    JsonWriter& value(bool flag);
    JsonWriter& value(std::nullptr_t);
    // A member and its value in one: member("size", 4), member("blocks", nullptr).
    template <typename T> JsonWriter& member(std::string_view name, const T& v) {
        return key(name).value(v);
    }
    template <typename T> JsonWriter& member(std::string_view name, const std::optional<T>& v) {
        return v ? member(name, *v) : member(name, nullptr);
    }

  private:
    struct Level {
        Layout layout;
        int members = 0;
    };
    // The separator and indentation before a member or an array's element.
    void next_item();
    JsonWriter& open(char bracket, Layout layout);
    JsonWriter& close(char bracket);

    std::ostream& out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

} // namespace io
