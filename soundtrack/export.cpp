// Every file is made in memory first: a song without a score refuses the export before a
// single file is written, and the new folder is then filled and swapped in whole.
#include "soundtrack/export.h"

#include "game_image/image_music.h"
#include "soundtrack/manifest.h"

#include "decompiler/decompile.h"
#include "formats/brr.h"
#include "formats/brr_form.h"
#include "formats/brr_wav.h"
#include "formats/spc_layout.h"
#include "io/diagnose.h"
#include "io/file_io.h"
#include "io/folder_swap.h"
#include "io/standard_output.h"
#include "io/text_format.h"
#include "soundtrack/build_inputs.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace soundtrack {

using game_image::ImageMusic;
using game_image::ImageSample;
using game_image::ImageSong;

namespace {

namespace fs = std::filesystem;

// One file of the export held in memory; the list of them reaches the swap only once all are made.
struct OutputFile {
    std::string name; // relative to the folder
    std::vector<std::uint8_t> bytes;
};

io::Refusal refuse(io::Cause cause, std::string text) {
    return io::refusal(cause, std::move(text), io::Stream::err);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Under the folder's lock: a folder that holds files is only replaced when asked for.
io::Expected<void> check_folder(const io::FolderSwap& swap, const Settings& s) {
    if (!swap.holds_files() || s.force) return {};
    return refuse(io::Cause::unwritable,
                  io::format("soundtrack: the folder '%s' is not empty; give --force to "
                             "write into it anyway\n",
                             s.folder.c_str()));
}

// Copies a record into a fixed array. bytes must hold at most N bytes, since std::copy does not
// check the room; a shorter record leaves zeros at the end. The optional is filled on every call.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> record(const auto& bytes) {
    std::array<std::uint8_t, N> held{};
    std::copy(bytes.begin(), bytes.end(), held.begin());
    return held;
}

io::Expected<std::string> score_of(const ImageSong& song, const std::string& rom) {
    decompiler::Song input{song.block, record<formats::kInstrumentRecordSize>(song.instrument),
                           record<formats::kDrumRecordSize>(song.drum)};
    decompiler::Origin origin{rom, song.offset, rom, 0, rom, 0};
    decompiler::Result result = decompiler::decompile(input, origin, {});
    if (result.score) return std::move(*result.score);
    return refuse(
        io::Cause::bad_input,
        io::format("soundtrack: song %02X cannot be written as a score:", unsigned(song.index)) +
            result.refusal->message);
}

// The number becomes at least two upper-case hex digits: folder "songs", number 10 and suffix
// ".mml" give "songs/0A.mml".
std::string numbered(const char* folder, int number, const char* suffix) {
    return io::format("%s/%02X%s", folder, unsigned(number), suffix);
}

// The first song without a score ends the loop and leaves m and files partly filled; the caller
// then drops both.
io::Expected<void> add_songs(const ImageMusic& music, const std::string& rom, Manifest& m,
                             std::vector<OutputFile>& files) {
    for (const ImageSong& song : music.songs) {
        auto score = score_of(song, rom);
        if (!score) return score.refusal();
        std::string name = numbered("songs", song.index, ".mml");
        files.push_back({name, bytes_of(*score)});
        // The manifest entry takes the same name as the file above, so that a build finds the
        // score again.
        m.songs.push_back({song.index, name, song.offset, song.volume, {}, {}});
    }
    return {};
}

// Whether the sample's last block carries the loop flag: one that does not plays once.
bool ends_looping(std::span<const std::uint8_t> file) {
    // The min keeps the subtraction from wrapping on input shorter than the prefix. With a prefix
    // of 2 and blocks of 9 bytes, 29 bytes give (29 - 2) / 9 = 3 blocks, and the last header is at
    // 2 + 2 * 9 = 20. Bytes after the last whole block are ignored.
    std::size_t blocks =
        (file.size() - std::min(file.size(), formats::kBrrPrefixSize)) / formats::kBrrBlockSize;
    // Without this return, blocks - 1 would wrap; a sample with no whole block counts as one that
    // does not loop.
    if (blocks == 0) return false;
    std::uint8_t header = file[formats::kBrrPrefixSize + (blocks - 1) * formats::kBrrBlockSize];
    return (header & formats::kBrrLoopFlag) != 0;
}

// Each sample gives two files, the BRR data and a WAV of how it sounds. The manifest names just
// the BRR file, so changing the WAV does not change a build.
void add_samples(const ImageMusic& music, formats::BrrForm form, Manifest& m,
                 std::vector<OutputFile>& files) {
    for (const ImageSample& sample : music.samples) {
        std::string name = numbered("samples", sample.number, ".brr");
        files.push_back({name, formats::in_brr_form(sample.bytes, form, sample.loop)});
        // Decoded from the image's bytes and not from the file made above, so the WAV is the same
        // in either form. subspan needs the sample to hold at least the prefix.
        auto blocks = std::span(sample.bytes).subspan(formats::kBrrPrefixSize);
        formats::WavImage wav = formats::decode_brr_to_wav(blocks, formats::BrrDecoder::dsp);
        auto heard = wav.bytes();
        files.push_back({numbered("samples", sample.number, ".wav"), {heard.begin(), heard.end()}});
        SampleEntry entry;
        entry.number = sample.number;
        entry.file = name;
        entry.offset = sample.offset;
        entry.loop = sample.loop;
        // Read from the image's bytes, where the prefix size that ends_looping skips holds in
        // either form. A build leaves the loop word of a one-shot sample unwritten.
        entry.one_shot = !ends_looping(sample.bytes);
        entry.pitch = sample.pitch;
        entry.adsr = sample.adsr;
        // The build picks its reader by this form, so it must be the one the file was written in.
        entry.form = form;
        m.samples.push_back(std::move(entry));
    }
}

// Unlike refuse, this hands on the path and the system error of the failed step along with the
// text.
io::Refusal about(io::Cause cause, std::string text, const io::SwapFailure& failed) {
    return {cause, std::move(text), failed.path, failed.error, io::Stream::err, io::Reason::alone};
}

// The words for a swap that failed: each names the folder or file in the way, and says the
// folder is as it was unless the swap was done.
io::Refusal swap_refusal(const io::SwapFailure& failed, const Settings& s,
                         std::chrono::seconds waited) {
    const char* folder = s.folder.c_str();
    const char* path = failed.path.c_str();
    // The order within a case matters: the special errors are tested first, and the general
    // wording is what remains.
    switch (failed.step) {
    case io::SwapStep::lock:
        if (failed.error == ETIMEDOUT)
            return refuse(io::Cause::unwritable,
                          io::format("soundtrack: another run has held the folder '%s' for %lld "
                                     "seconds; try again once it is done\n",
                                     path, static_cast<long long>(waited.count())));
        // Here the lock that failed is on the parent folder, so the text names both folders.
        if (failed.beside)
            return about(io::Cause::unwritable,
                         io::format("soundtrack: cannot lock the folder '%s' that '%s' lies in\n",
                                    path, folder),
                         failed);
        return about(io::Cause::unwritable,
                     io::format("soundtrack: cannot lock the folder '%s'\n", path), failed);
    case io::SwapStep::open:
        // Something other than a folder stands at the path, or its links cannot be followed; the
        // system error would add nothing to that.
        if (failed.error == ENOTDIR || failed.error == ELOOP)
            return refuse(io::Cause::unwritable,
                          io::format("soundtrack: '%s' exists and is no folder\n", folder));
        return about(io::Cause::unwritable,
                     io::format("soundtrack: cannot look at the folder '%s'\n", folder), failed);
    case io::SwapStep::working_folder:
        return refuse(io::Cause::unwritable,
                      io::format("soundtrack: the folder '%s' holds the working folder; the export "
                                 "replaces it whole, so run it from outside that folder\n",
                                 folder));
    // The one step that fails after the swap, hence the cause after_change and a text that does
    // not claim the folder is as it was.
    case io::SwapStep::directory_flush:
        return refuse(io::Cause::after_change,
                      io::format("soundtrack: the export was written to '%s', but the change "
                                 "could not be flushed to disk: %s\n",
                                 folder, std::strerror(failed.error)));
    case io::SwapStep::carry:
        return about(io::Cause::unwritable,
                     io::format("soundtrack: cannot keep '%s' in the new export; the folder '%s' "
                                "is as it was\n",
                                path, folder),
                     failed);
    // These steps share the wording below the switch. They are listed without a default, so that a
    // compiler can warn when a new step has no case.
    case io::SwapStep::create:
    case io::SwapStep::write:
    case io::SwapStep::flush:
    case io::SwapStep::swap:
        break;
    }
    if (failed.beside)
        return about(io::Cause::unwritable,
                     io::format("soundtrack: cannot make the new export of '%s' in the folder "
                                "'%s'\n",
                                folder, path),
                     failed);
    return about(
        io::Cause::unwritable,
        io::format("soundtrack: cannot write '%s'; the folder '%s' is as it was\n", path, folder),
        failed);
}

// The new export made beside the folder and swapped in whole, under the folder's lock; what
// killed runs left there goes.
io::Expected<void> write_files(io::FolderSwap& swap, const std::vector<OutputFile>& files,
                               const Settings& s, std::ostream& out) {
    // Files are only gathered beside the folder here; a return from this loop leaves the commit
    // undone and the folder as it was.
    for (const OutputFile& file : files)
        if (auto failed = swap.add(file.name, file.bytes))
            return swap_refusal(*failed, s, io::kDefaultLockWait);
    auto failed = swap.commit();
    // A failed directory flush comes after the swap, so the folder counts as replaced in that case
    // too, and this must run before the refusal is returned.
    if (!failed || failed->step == io::SwapStep::directory_flush) io::mark_replaced(out);
    if (failed) return swap_refusal(*failed, s, io::kDefaultLockWait);
    return {};
}

// Each step needs the result of the one before it: the open file, a reader over it, the map of the
// game's tables, then the music. The first that fails gives its refusal.
io::Expected<game_image::ImageMusic> read_image(const std::string& path) {
    auto rom = open_to_read(path);
    if (!rom) return rom.refusal();
    auto reader = io::ImageReader::of(*rom);
    if (!reader)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot open the ROM image '%s'\n", path.c_str()),
                           path, rom->error(), io::Stream::err);
    auto map = game_image::game_map(*reader, path);
    if (!map) return map.refusal();
    return game_image::read_music(*reader, *map, path);
}

} // namespace

io::Outcome export_music(const Settings& s, std::ostream& out, std::ostream& err) {
    io::FolderSwap swap; // the folder locked from here to its replacement
    // The wait given here is also what swap_refusal names in its timeout message, so the two must
    // stay equal.
    if (auto failed = swap.begin(s.folder, {&err, io::kDefaultLockWait, nullptr}))
        return swap_refusal(*failed, s, io::kDefaultLockWait);
    // Checked after the lock is taken, so that another run cannot fill the folder in between, and
    // before the ROM is read.
    if (auto checked = check_folder(swap, s); !checked) return checked.refusal();
    auto music = read_image(s.rom_file);
    if (!music) return music.refusal();
    Manifest m;
    std::vector<OutputFile> files;
    if (auto songs = add_songs(*music, s.rom_file, m, files); !songs) return songs.refusal();
    add_samples(*music, s.loop_header ? formats::BrrForm::loop_header : formats::BrrForm::length, m,
                files);
    // Made last, because its text lists the entries that add_songs and add_samples put in m.
    files.push_back({"soundtrack.toml", bytes_of(manifest_text(m))});
    if (auto written = write_files(swap, files, s, out); !written) return written.refusal();
    // The new export is already in place, so an old one that stays behind is a warning and the run
    // still succeeds.
    if (int left = swap.old_left(); left != 0)
        io::warn(err, "soundtrack",
                 io::format("the old export beside '%s' could not be removed: %s", s.folder.c_str(),
                            std::strerror(left)));
    // Counts entries, not files: 10 songs and 5 samples make 10 + 2 * 5 + 1 = 21 files.
    out << io::format("%zu songs and %zu samples written to %s\n", m.songs.size(), m.samples.size(),
                      (fs::path(s.folder) / "soundtrack.toml").c_str());
    return io::kSuccess;
}

} // namespace soundtrack
