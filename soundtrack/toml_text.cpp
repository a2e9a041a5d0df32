/*
 * Turns TOML text into a table; a fault from the character check and one from the toml++ parser
 * are both told through refuse_at, in one form.
 */
#include "soundtrack/toml_text.h"

#include "soundtrack/manifest_guard.h"

#include "io/text_format.h"

namespace soundtrack {

io::Refusal refuse_at(const std::string& path, const TomlFault& fault) {
    return io::refusal(io::Cause::bad_input,
                       io::format("%s:%u:%u: error: %s\n", path.c_str(), unsigned(fault.at.line),
                                  unsigned(fault.at.column), fault.text.c_str()),
                       io::Stream::err);
}

io::Expected<toml::table> parse_toml(std::string_view text, const std::string& path) {
    if (auto unsafe = unsafe_character(text))
        return refuse_at(path, {{std::uint32_t(unsafe->line), std::uint32_t(unsafe->column)},
                                io::format("character U+%04X is not allowed outside quotes",
                                           unsigned(unsafe->code_point))});
    // toml++ throws on a syntax fault. Both parses sit inside the try, so a fault met in the copy
    // is told with the copy's line and column as the place in path.
    try {
        // A stand-in copy first: a text the reader would trip on is refused on the copy.
        if (auto copy = stand_in(text)) (void)toml::parse(*copy, path);
        return toml::parse(text, path);
    } catch (const toml::parse_error& error) {
        return refuse_at(path, {error.source().begin, std::string(error.description())});
    }
}

} // namespace soundtrack
