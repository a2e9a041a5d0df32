// The help text, the --verbose report and the --dry-run checks. None of it runs without those
// options, so the specified output of a plain run stays as it is.
#include "scorewright/report.h"

#include "scorewright/print.h"

#include "formats/spc_layout.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace scorewright {

namespace {

constexpr std::string_view kHelp =
    "Usage: scorewright -m SCORE -r ROM -I N -S N -o N -i N [-d N] [-v | -n]\n"
    "       scorewright -f -m SCORE -i N [-v | -n]\n"
    "Compiles an MML score into one song of a ROM image, or into out/spc/ files.\n"
    "\n"
    "  -m, --mml_file PATH               the score to compile\n"
    "  -r, --rom_file PATH               the ROM image, replaced by its updated copy\n"
    "  -I, --instrument_table_offset N   file offset of the instrument table\n"
    "  -d, --drum_table_offset N         file offset of the drum set table (optional)\n"
    "  -S, --spc_table_offset N          file offset of the SPC pointer table\n"
    "  -o, --spc_offset N                file offset for the song's SPC data block\n"
    "  -i, --spc_index N                 the song number, 0 to 255\n"
    "  -f, --individual_file             write out/spc/NN, NN.instrument, NN.drum\n"
    "  -v, --verbose                     report what was written where, or why not\n"
    "  -n, --dry-run                     make every check and report, write nothing\n"
    "      --help                        print this help and exit\n"
    "      --version                     print the version and exit\n"
    "Without -d no drum set record is written. With -f, out/spc/ must exist and -r,\n"
    "-I, -d, -S and -o are ignored. Numbers are decimal or 0x hexadecimal. Exit\n"
    "status: 0 on success, 1 after a syntax error in the score, 255 after any other\n"
    "failure. Back up your ROM image first.\n"
    "\n"
    "Example:\n"
    "  scorewright -n -m song.mml -r game.rom -I 0x70E11 -d 0x71871 -S 0x70D18 \\\n"
    "      -o 0x80000 -i 3\n"
    "\n"
    "More: docs/score-language.md (the score language) and README.md, installed in\n"
    "share/doc/snes_music_toolkit/.\n";

// ---- Where the outputs stand ----------------------------------------------------------

// The song files in the order a run creates them, with the message when one cannot be.
struct SongFile {
    std::string_view suffix;
    const char* open_failure;
    const char* what;
};
constexpr SongFile kSongFiles[] = {
    {".instrument", "Unable to open instrument file '%s'!", "instrument table record"},
    {".drum", "Unable to open drum set file '%s'!", "drum set record"},
    {"", "Unable to open rom/output file '%s'!", "SPC data block"},
};

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// What stands in the way of changing the image in place, as an errno value; 0 for nothing.
// Asked of the file system without opening the image for writing.
int image_update_error(const std::string& path) {
    if (is_directory(path)) return EISDIR;
    return ::access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

// What stands in the way of creating a song file: its directory must exist and take files,
// and no directory may stand under the file's name.
int song_file_error(const std::string& target) {
    std::string directory = std::filesystem::path(target).parent_path().string();
    if (::access(directory.c_str(), W_OK | X_OK) != 0) return errno;
    if (!is_directory(directory)) return ENOTDIR;
    if (is_directory(target)) return EISDIR;
    // An existing file is replaced only where it may be written.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return errno;
    return 0;
}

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

// ---- What a song occupies ---------------------------------------------------------------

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
}

// The song file first, then its records.
void report_files(const Compiler& c, const Settings& s) {
    const std::size_t sizes[] = {c.instrument_record.size(), c.drum_record.size(), c.block.size()};
    for (std::size_t i : {2u, 0u, 1u}) {
        std::string path = *s.rom_file + std::string(kSongFiles[i].suffix);
        print(c.out, "  %-24s %s, %zu bytes\n", kSongFiles[i].what, path.c_str(), sizes[i]);
    }
}

void report_image(const Compiler& c, const Settings& s) {
    for (const auto& part : rom_parts(c, s)) {
        print(c.out, "  %-24s at 0x%llX, %lld bytes", std::string(part.what).c_str(),
              static_cast<unsigned long long>(part.offset), static_cast<long long>(part.size));
        if (part.what == kPointerEntry)
            print(c.out, " (pointer 0x%06X)", formats::hirom_pointer(std::uint32_t(s.spc_offset)));
        print(c.out, "\n");
    }
}

} // namespace

std::string_view help_text() {
    return kHelp;
}

std::vector<RomPart> rom_parts(const Compiler& c, const Settings& s) {
    std::vector<RomPart> parts;
    parts.push_back({"instrument table record",
                     formats::instrument_record_offset(s.instrument_table_offset, s.spc_index),
                     formats::kInstrumentRecordSize});
    if (s.drum_table_offset >= 0)
        parts.push_back({"drum set record",
                         formats::drum_record_offset(s.drum_table_offset, s.spc_index),
                         formats::kDrumRecordSize});
    parts.push_back({"SPC data block", s.spc_offset, c.score_pos});
    parts.push_back({kPointerEntry, formats::pointer_entry_offset(s.spc_table_offset, s.spc_index),
                     formats::kPointerSize});
    return parts;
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

void report_song(const Compiler& c, const Settings& s, bool written) {
    const char* where = s.individual_file ? "the song files" : "the ROM image";
    if (written) {
        print(c.out, "\nWrote %s", where);
    } else {
        print(c.out, "\nDry run: nothing was written. A real run writes %s", where);
    }
    if (s.individual_file) {
        print(c.out, ":\n");
        report_files(c, s);
    } else {
        print(c.out, " '%s':\n", s.rom_file->c_str());
        report_image(c, s);
    }
    report_channels(c);
    if (c.unclosed_comment)
        print(c.out,
              "Note: the comment opened at line %d, col %d is never closed; the score "
              "ended there.\n",
              c.unclosed_comment->line, c.unclosed_comment->col);
}

void report_open_failure(const Settings& s, std::ostream& out) {
    int error = 0;
    if (!s.individual_file) {
        error = image_update_error(*s.rom_file);
    } else {
        for (const auto& file : kSongFiles)
            if (error == 0) error = song_file_error(*s.rom_file + std::string(file.suffix));
    }
    print(out, "\nReason: %s\n", error != 0 ? std::strerror(error) : "unknown");
    if (s.individual_file && (error == ENOENT || error == ENOTDIR))
        print(out,
              "The directory %s must exist: scorewright creates no directories "
              "(mkdir -p %s).\n",
              std::string(formats::kSongDirectory).c_str(),
              std::string(formats::kSongDirectory).c_str());
}

bool check_song_files(const Settings& s, std::ostream& out) {
    for (const auto& file : kSongFiles) {
        std::string path = *s.rom_file + std::string(file.suffix);
        if (song_file_error(path) != 0) {
            print(out, file.open_failure, path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace scorewright
