// The shared pieces of the --verbose report. None of it runs without those
// options, so the usual output of a plain run stays as it is.
#include "scorewright/report.h"

#include "io/text_format.h"

#include <cstring>
#include <string>

namespace scorewright {

// Neither text ends in a newline, so whatever is printed next continues the same line. The view
// need not be NUL-terminated, hence the string copy for %s.
void report_heading(std::ostream& out, bool written, std::string_view where) {
    if (written) {
        io::print(out, "\nWrote %s", std::string(where).c_str());
    } else {
        io::print(out, "\nDry run: nothing was written. A real run writes %s",
                  std::string(where).c_str());
    }
}

void report_channels(std::ostream& out, const Song& song) {
    io::print(out, "Channels (positions count from the block's first byte; 64 ticks make a whole "
                   "note):\n");
    const std::vector<SongChannel>& channels = song.channels;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const SongChannel& ch = channels[i];
        // A channel's size is not stored: it runs to the next channel's start, the last one to the
        // song's end. Starts 10 and 50 in a 90-byte song give 40 bytes each. This needs channels
        // in ascending order of start.
        std::int32_t end = i + 1 < channels.size() ? channels[i + 1].start : song.length();
        io::print(out, "  channel %d: start %d, %d bytes, %d ticks, ", int(i + 1), ch.start,
                  end - ch.start, ch.length);
        // Zero stands for no loop point, so it is never printed as a position.
        if (ch.loop != 0) {
            io::print(out, "loop point %d\n", ch.loop);
        } else {
            io::print(out, "no loop point\n");
        }
    }
    if (song.unclosed_comment)
        io::print(out,
                  "Note: the comment opened at line %d, col %d is never closed; the score "
                  "ended there.\n",
                  song.unclosed_comment->line, song.unclosed_comment->col);
}

// Takes an errno value; 0 means none was recorded, and strerror would word that as success.
std::string reason_text(int error) {
    return io::format("\nReason: %s\n", error != 0 ? std::strerror(error) : "unknown");
}

} // namespace scorewright
