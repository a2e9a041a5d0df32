// The help text and the shared pieces of the --verbose report. None of it runs without those
// options, so the specified output of a plain run stays as it is.
#include "scorewright/report.h"

#include "scorewright/print.h"

#include "formats/spc_layout.h"

#include <cstring>

namespace scorewright {

namespace {

constexpr std::string_view kHelp =
    "Usage: scorewright -m SCORE -r ROM -I N -S N -o N -i N [-d N] [-v | -n]\n"
    "       scorewright -m SCORE -r ROM -L -o N|same -i N [--volume N] [--force]\n"
    "       scorewright -f -m SCORE -i N [-v | -n]\n"
    "Compiles an MML score into one song of a ROM image, or into out/spc/ files.\n"
    "\n"
    "  -m, --mml_file PATH               the score to compile\n"
    "  -r, --rom_file PATH               the ROM image, replaced by its updated copy\n"
    "  -I, --instrument_table_offset N   file offset of the instrument table\n"
    "  -d, --drum_table_offset N         file offset of the drum set table (optional)\n"
    "  -S, --spc_table_offset N          file offset of the SPC pointer table\n"
    "  -o, --spc_offset N                file offset for the song's SPC data block;\n"
    "                                    same: where the song's block is now\n"
    "  -i, --spc_index N                 the song number, 0 to 255\n"
    "  -f, --individual_file             write out/spc/NN, NN.instrument, NN.drum\n"
    "  -v, --verbose                     report what was written where, or why not\n"
    "  -n, --dry-run                     make every check and report, write nothing\n"
    "  -L, --game-layout                 the game's tables: -S 0x70D18 -I 0x70E11\n"
    "                                    -d 0x71871\n"
    "      --volume N                    volume word of a song appended (-i = count)\n"
    "      --force                       write over another song, sample or table\n"
    "      --help                        print this help and exit\n"
    "      --version                     print the version and exit\n"
    "Without -d no drum set record is written. With -f, out/spc/ must exist and -r,\n"
    "-I, -d, -S and -o are ignored. Numbers are decimal or 0x hexadecimal. Exit\n"
    "status: 0 on success, 1 after a syntax error in the score, 255 after any other\n"
    "failure. With the game layout's offsets the image's map is checked: nothing of\n"
    "another song, a sample or a table is overwritten without --force, and -i equal\n"
    "to the song count appends a song. Back up your ROM image first.\n"
    "\n"
    "Example:\n"
    "  scorewright -n -m song.mml -r game.rom -I 0x70E11 -d 0x71871 -S 0x70D18 \\\n"
    "      -o 0x80000 -i 3\n"
    "\n"
    "More: docs/score-language.md (the score language) and README.md, installed in\n"
    "share/doc/snes_music_toolkit/.\n";

// ---- The source line of a syntax error ----------------------------------------------------

// The excerpt of the line shows at most this many bytes, the caret's position within the
// first half of them: a score on one huge line must not print it whole.
constexpr std::size_t kExcerptWidth = 100;
constexpr std::size_t kExcerptBefore = kExcerptWidth / 2;

bool ends_line(char ch) {
    return ch == '\n' || ch == '\f' || ch == '\0';
}

bool is_continuation(char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// The caret goes under the token: tabs are copied so that it lines up, carriage returns take
// no room, and a UTF-8 character takes one column however many bytes it has.
std::string caret_line(std::string_view before) {
    std::string caret;
    for (char ch : before) {
        if (ch == '\t') {
            caret += '\t';
        } else if (ch != '\r' && !is_continuation(ch)) {
            caret += ' ';
        }
    }
    return caret + '^';
}

std::string without_returns(std::string_view text) {
    std::string line;
    for (char ch : text)
        if (ch != '\r') line += ch;
    return line;
}

} // namespace

std::string_view help_text() {
    return kHelp;
}

void report_syntax_error(const Compiler& c) {
    std::string_view text(c.buffer.c_str()); // the score ends at its first NUL
    auto at = static_cast<std::size_t>(c.buf_pos - c.token_len);
    std::size_t begin = at;
    while (begin > 0 && !ends_line(text[begin - 1]) && at - begin < kExcerptBefore) --begin;
    while (begin < at && is_continuation(text[begin])) ++begin; // no half character
    std::size_t end = at;
    while (end < text.size() && !ends_line(text[end]) && end - begin < kExcerptWidth) ++end;
    while (end > at && end < text.size() && is_continuation(text[end])) --end;
    print(c.out, "%6d | %s\n", c.line, without_returns(text.substr(begin, end - begin)).c_str());
    print(c.out, "%6s | %s\n", "", caret_line(text.substr(begin, at - begin)).c_str());
    if (c.unclosed_loop && !c.token_is("ERROR"))
        print(c.out,
              "The loop block opened at line %d, col %d is not closed: end it with \"]\" "
              "(\":/\" after \"/:\") before the channel's \";\".\n",
              c.unclosed_loop->line, c.unclosed_loop->col);
    if (c.unclosed_comment)
        print(c.out,
              "The comment opened at line %d, col %d is never closed: the rest of the score "
              "became part of it. End it with \"}\".\n",
              c.unclosed_comment->line, c.unclosed_comment->col);
}

void report_heading(const Compiler& c, bool written, std::string_view where) {
    if (written) {
        print(c.out, "\nWrote %s", std::string(where).c_str());
    } else {
        print(c.out, "\nDry run: nothing was written. A real run writes %s",
              std::string(where).c_str());
    }
}

void report_channels(const Compiler& c) {
    print(c.out, "Channels (positions count from the block's first byte; 64 ticks make a whole "
                 "note):\n");
    for (int i = 0; i < c.channel; ++i) {
        std::int32_t end = i + 1 < c.channel ? c.channel_start[i + 1] : c.score_pos;
        print(c.out, "  channel %d: start %d, %d bytes, %d ticks, ", i + 1, c.channel_start[i],
              end - c.channel_start[i], c.channel_length[i]);
        if (c.channel_loop[i] != 0) {
            print(c.out, "loop point %d\n", c.channel_loop[i]);
        } else {
            print(c.out, "no loop point\n");
        }
    }
    if (c.unclosed_comment)
        print(c.out,
              "Note: the comment opened at line %d, col %d is never closed; the score "
              "ended there.\n",
              c.unclosed_comment->line, c.unclosed_comment->col);
}

void report_reason(std::ostream& out, int error) {
    print(out, "\nReason: %s\n", error != 0 ? std::strerror(error) : "unknown");
}

} // namespace scorewright
