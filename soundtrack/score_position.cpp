// The compiler keeps no map from bytes back to the score, so the place is marked: a pair of
// commands that play no time is put into the text there, and the marked song is read until a
// channel reaches them. Commands take no units, so the marked song's times are the song's own.
#include "soundtrack/score_position.h"

#include "io/file_io.h"
#include "io/text_format.h"
#include "score/compiler.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

namespace soundtrack {

namespace {

constexpr std::int64_t kScoreLimit = 16 * 1024 * 1024;
// "%R" writes 0xE0 and its argument: two of them with these arguments mark the place.
constexpr std::string_view kMarkText = " %R 0xA5 %R 0x5A ";
constexpr std::uint8_t kMark[] = {0xE0, 0xA5, 0xE0, 0x5A};

io::Refusal refuse(std::string text) {
    return io::refusal(io::Cause::bad_input, "soundtrack: " + std::move(text) + "\n",
                       io::Stream::err);
}

// The offset of line:col (both from 1, a column a byte) in the text; nothing past its end.
std::optional<std::size_t> offset_of(const std::string& text, int line, int col) {
    std::size_t at = 0;
    for (int l = 1; l < line; ++l) {
        at = text.find('\n', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    std::size_t end = std::min(text.find('\n', at), text.size());
    if (at + col - 1 >= end) return std::nullopt;
    return at + col - 1;
}

} // namespace

// place = digits ":" digits
std::optional<std::pair<int, int>> line_and_column(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    int line = 0, col = 0;
    auto [l_end, l_error] = std::from_chars(text.data(), text.data() + colon, line);
    auto [c_end, c_error] =
        std::from_chars(text.data() + colon + 1, text.data() + text.size(), col);
    if (l_error != std::errc() || c_error != std::errc() || l_end != text.data() + colon ||
        c_end != text.data() + text.size() || line < 1 || col < 1)
        return std::nullopt;
    return std::pair{line, col};
}

io::Expected<std::int64_t> units_at(const std::string& score, int line, int col,
                                    const player::SequenceOptions& options) {
    std::string place = io::format("%d:%d", line, col);
    if (score.empty())
        return refuse("--from " + place + " needs a score: a song of an image has none");
    io::WholeText read = io::read_whole_text(score, kScoreLimit, score::kLookahead);
    if (!read.text)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot read the score '%s'\n", score.c_str()),
                           score, read.failure.error, io::Stream::err);
    std::string text = *read.text;
    text.resize(std::strlen(text.c_str()));
    auto at = offset_of(text, line, col);
    if (!at) return refuse("--from " + place + " lies outside the score '" + score + "'");
    text.insert(*at, kMarkText);
    std::ostringstream messages;
    score::Compiler c(messages, text);
    c.quiet = true;
    if (score::compile_song(c) != 0)
        return refuse("--from " + place + " is not where a command begins in '" + score + "'");
    std::vector<std::uint8_t> block = score::take_song(std::move(c)).block;
    auto mark = std::search(block.begin() + formats::kSpcHeaderSize, block.end(), std::begin(kMark),
                            std::end(kMark));
    if (mark == block.end())
        return refuse("--from " + place + " is not inside a channel of '" + score + "'");
    auto units = player::first_arrival(block, std::size_t(mark - block.begin()), options);
    if (!units) return refuse("--from " + place + " is never played");
    return *units;
}

} // namespace soundtrack
