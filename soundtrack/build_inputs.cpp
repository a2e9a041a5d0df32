/*
 * Turns a manifest path into a checked Manifest, or into the first refusal met on the way. The
 * text is read under a size limit and parsed; then come an empty manifest, the free ranges, items
 * named twice and the files named, in that order, so cheap checks on the text come before those
 * that touch other files. No state is kept between calls. Files the manifest names are only looked
 * at with stat, while the ROM image is opened and handed to the caller.
 */
#include "soundtrack/build_inputs.h"

#include "soundtrack/plan.h"

#include "io/file_kind.h"
#include "io/retry.h"
#include "io/text_format.h"

#include <cerrno>
#include <set>
#include <string_view>
#include <sys/stat.h>

namespace soundtrack {

namespace {

constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;

io::Refusal refuse(io::Cause cause, std::string text, const std::string& path = {}, int error = 0) {
    return io::refusal(cause, std::move(text), path, error, io::Stream::err);
}

// The kind is looked up anew from the path, which may have changed since the caller's own check;
// the fallback keeps the message whole when no kind comes back.
io::Refusal not_regular(const char* what, const std::string& path) {
    std::string_view kind = io::not_regular_kind(path).value_or("no regular file");
    return refuse(io::Cause::unreadable,
                  io::format("soundtrack: the %s '%s' is %s, not a regular file\n", what,
                             path.c_str(), std::string(kind).c_str()));
}

// Looked at, not opened: a FIFO is refused before anything waits for its writer.
io::Expected<void> check_input(const char* what, const std::string& path) {
    struct stat st {};
    if (io::retried([&] { return ::stat(path.c_str(), &st); }) != 0)
        return refuse(io::Cause::unreadable,
                      io::format("soundtrack: cannot read the %s '%s'\n", what, path.c_str()), path,
                      errno);
    // stat follows symbolic links, so a link to a regular file passes and a link to a folder does
    // not.
    if (!S_ISREG(st.st_mode)) return not_regular(what, path);
    return {};
}

// The line and column of a byte, counted as the TOML reader counts them: from 1, a column a
// character (UTF-8 continuation bytes 10xxxxxx take none).
std::pair<int, int> place_of(std::string_view text, std::size_t at) {
    constexpr unsigned kContinuationMask = 0xC0, kContinuation = 0x80;
    int line = 1, column = 1;
    // Stops before the byte itself, so the result is where that byte stands, and byte 0 gives 1:1.
    // `at` must not exceed the length of the text.
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & kContinuationMask) != kContinuation) {
            ++column;
        }
    }
    return {line, column};
}

io::Expected<std::string> manifest_text(const std::string& path) {
    io::SmallFile file = io::read_small_file(path, kManifestLimit + 1);
    if (file.status == io::SmallFileStatus::not_regular) return not_regular("manifest", path);
    if (file.status != io::SmallFileStatus::ok)
        return refuse(io::Cause::unreadable,
                      io::format("soundtrack: cannot read the manifest '%s'\n", path.c_str()), path,
                      file.error);
    // A manifest of exactly 16777216 bytes passes. The read above is given a limit one byte
    // higher, so that a file just past the limit can be told from one that just fits.
    if (file.size > std::int64_t(kManifestLimit))
        return refuse(io::Cause::bad_input,
                      io::format("soundtrack: the manifest '%s' is %lld bytes long; a manifest "
                                 "holds at most 16 MiB\n",
                                 path.c_str(), static_cast<long long>(file.size)));
    std::string text(file.bytes.begin(), file.bytes.end());
    // A NUL byte is in no text: this is some other file (an image, a sample) given as the
    // manifest.
    if (std::size_t nul = text.find('\0'); nul != std::string::npos) {
        auto [line, column] = place_of(text, nul);
        return refuse(io::Cause::bad_input,
                      io::format("%s:%d:%d: error: a NUL byte: the manifest is a text file "
                                 "(TOML)\n",
                                 path.c_str(), line, column));
    }
    return text;
}

// The first item named twice, in manifest order.
io::Expected<void> check_named_once(const Manifest& m) {
    // Two sets, because songs and samples are numbered apart: song 05 and sample 05 may stand in
    // one manifest. An insert that adds nothing means the number was there already.
    std::set<int> songs, samples;
    for (const SongEntry& song : m.songs)
        if (!songs.insert(song.index).second)
            return refuse(io::Cause::bad_input,
                          io::format("soundtrack: the manifest names song %02X twice\n",
                                     unsigned(song.index)));
    for (const SampleEntry& sample : m.samples)
        if (!samples.insert(sample.number).second)
            return refuse(io::Cause::bad_input,
                          io::format("soundtrack: the manifest names sample %02X twice\n",
                                     unsigned(sample.number)));
    return {};
}

// Stops at the first file that fails, songs before samples. A song with a `source` is checked by
// that MIDI file alone; its `file` is not looked at here.
io::Expected<void> check_files(const Manifest& m) {
    for (const SongEntry& song : m.songs) {
        auto checked = song.source.empty() ? check_input("score", song.file)
                                           : check_input("MIDI file", song.source);
        if (!checked) return checked;
    }
    for (const SampleEntry& sample : m.samples)
        if (auto checked = check_input(sample.audio ? "sound file" : "sample file", sample.file);
            !checked)
            return checked;
    return {};
}

} // namespace

io::Expected<Manifest> read_checked_manifest(const std::string& path) {
    auto text = manifest_text(path);
    if (!text) return text.refusal();
    auto m = parse_manifest(*text, path);
    if (!m) return m;
    if (m->songs.empty() && m->samples.empty())
        return refuse(io::Cause::bad_input,
                      io::format("soundtrack: the manifest '%s' names no song and no sample: "
                                 "there is nothing to build\n",
                                 path.c_str()));
    // Only the refusal counts here: the range worked out is dropped, and the manifest goes back
    // with its free ranges still as text.
    for (const FreeText& given : m->free)
        if (auto range = free_range_of(given, path); !range) return range.refusal();
    if (auto once = check_named_once(*m); !once) return once.refusal();
    if (auto files = check_files(*m); !files) return files.refusal();
    return m;
}

// Opens first and checks afterwards, the other way round from check_input, so the check is made on
// the very file the caller goes on to read and not on whatever the path names later.
io::Expected<io::File> open_to_read(const std::string& rom) {
    io::File file = io::File::open_without_waiting(rom);
    if (!file)
        return refuse(io::Cause::unreadable,
                      io::format("soundtrack: cannot open the ROM image '%s'\n", rom.c_str()), rom,
                      file.error());
    if (!file.is_regular()) return not_regular("ROM image", rom);
    return file;
}

} // namespace soundtrack
