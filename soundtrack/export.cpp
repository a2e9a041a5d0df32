// Every file is made in memory first: a song without a score refuses the export before a
// single file is written, and the folder is then filled in one go.
#include "soundtrack/export.h"

#include "game_image/image_music.h"
#include "soundtrack/manifest.h"

#include "decompiler/decompile.h"
#include "formats/brr.h"
#include "formats/brr_form.h"
#include "formats/brr_wav.h"
#include "formats/spc_layout.h"
#include "io/directory_lock.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "io/output_set.h"
#include "io/text_format.h"

#include <deque>
#include <filesystem>
#include <set>
#include <system_error>

namespace soundtrack {

using game_image::ImageMusic;
using game_image::ImageSample;
using game_image::ImageSong;

namespace {

namespace fs = std::filesystem;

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

io::Expected<void> check_folder(const Settings& s) {
    std::error_code error;
    if (!fs::exists(s.folder, error) || s.force) return {};
    if (!fs::is_directory(s.folder, error))
        return refuse(io::Cause::unwritable,
                      io::format("soundtrack: '%s' exists and is no folder\n", s.folder.c_str()));
    if (!fs::is_empty(s.folder, error))
        return refuse(io::Cause::unwritable,
                      io::format("soundtrack: the folder '%s' is not empty; give --force to "
                                 "write into it anyway\n",
                                 s.folder.c_str()));
    return {};
}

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

std::string numbered(const char* folder, int number, const char* suffix) {
    return io::format("%s/%02X%s", folder, unsigned(number), suffix);
}

io::Expected<void> add_songs(const ImageMusic& music, const std::string& rom, Manifest& m,
                             std::vector<OutputFile>& files) {
    for (const ImageSong& song : music.songs) {
        auto score = score_of(song, rom);
        if (!score) return score.refusal();
        std::string name = numbered("songs", song.index, ".mml");
        files.push_back({name, bytes_of(*score)});
        m.songs.push_back({song.index, name, song.offset, song.volume});
    }
    return {};
}

// Whether the sample's last block carries the loop flag: one that does not plays once.
bool ends_looping(std::span<const std::uint8_t> file) {
    std::size_t blocks =
        (file.size() - std::min(file.size(), formats::kBrrPrefixSize)) / formats::kBrrBlockSize;
    if (blocks == 0) return false;
    std::uint8_t header = file[formats::kBrrPrefixSize + (blocks - 1) * formats::kBrrBlockSize];
    return (header & formats::kBrrLoopFlag) != 0;
}

void add_samples(const ImageMusic& music, formats::BrrForm form, Manifest& m,
                 std::vector<OutputFile>& files) {
    for (const ImageSample& sample : music.samples) {
        std::string name = numbered("samples", sample.number, ".brr");
        files.push_back({name, formats::in_brr_form(sample.bytes, form, sample.loop)});
        auto blocks = std::span(sample.bytes).subspan(formats::kBrrPrefixSize);
        formats::WavImage wav = formats::decode_brr_to_wav(blocks, formats::BrrDecoder::dsp);
        auto heard = wav.bytes();
        files.push_back({numbered("samples", sample.number, ".wav"), {heard.begin(), heard.end()}});
        SampleEntry entry;
        entry.number = sample.number;
        entry.file = name;
        entry.offset = sample.offset;
        entry.loop = sample.loop;
        entry.one_shot = !ends_looping(sample.bytes);
        entry.pitch = sample.pitch;
        entry.adsr = sample.adsr;
        entry.form = form;
        m.samples.push_back(std::move(entry));
    }
}

io::Refusal unwritable(const std::string& path, int error) {
    return io::refusal(io::Cause::unwritable,
                       io::format("soundtrack: cannot write '%s'\n", path.c_str()), path, error,
                       io::Stream::err);
}

// The folders' locks, held while the files are written and renamed, so that another run
// writing there never meets this one; what killed runs left beside these files goes.
void lock_folders(const std::string& folder, const std::vector<OutputFile>& files,
                  std::deque<io::DirectoryLock>& locks) {
    std::set<std::string> targets;
    for (const OutputFile& file : files) targets.insert((fs::path(folder) / file.name).string());
    for (const fs::path& dir :
         {fs::path(folder), fs::path(folder) / "songs", fs::path(folder) / "samples"}) {
        locks.emplace_back(dir.string());
        io::remove_leftovers(dir.string(), [&](std::string_view name) {
            return targets.contains((dir / name).string());
        });
    }
}

// Every file is written beside its target before any is renamed into place: a full disk
// leaves the folder as it was, and one flush of the file system serves them all (a whole
// game's 209 files took two flushes each).
io::Expected<void> write_files(const std::string& folder, const std::vector<OutputFile>& files) {
    std::error_code error;
    for (const char* sub : {"songs", "samples"})
        fs::create_directories(fs::path(folder) / sub, error);
    std::deque<io::DirectoryLock> locks;
    lock_folders(folder, files, locks);
    std::deque<io::PendingFile> written;
    std::vector<io::PendingFile*> set;
    for (const OutputFile& file : files) {
        std::string path = (fs::path(folder) / file.name).string();
        io::PendingFile& pending = written.emplace_back();
        io::OutputResult done = pending.create(path, io::PendingFile::Sync::deferred);
        if (done) done = pending.write(file.bytes);
        if (done) done = pending.finish();
        if (!done) return unwritable(path, done.failure->error);
        set.push_back(&pending);
    }
    auto failed = io::publish_set(set, false);
    if (!failed) return {};
    return unwritable(set[failed->file]->target(), failed->failure.error);
}

io::Expected<game_image::ImageMusic> read_image(const std::string& path) {
    io::File rom = io::File::open(path, "rb");
    auto reader = rom ? io::ImageReader::of(rom) : std::nullopt;
    if (!reader)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot open the ROM image '%s'\n", path.c_str()),
                           path, rom.error(), io::Stream::err);
    auto map = game_image::game_map(*reader, path);
    if (!map) return map.refusal();
    return game_image::read_music(*reader, *map, path);
}

} // namespace

io::Outcome export_music(const Settings& s, std::ostream& out, std::ostream&) {
    if (auto checked = check_folder(s); !checked) return checked.refusal();
    auto music = read_image(s.rom_file);
    if (!music) return music.refusal();
    Manifest m;
    std::vector<OutputFile> files;
    if (auto songs = add_songs(*music, s.rom_file, m, files); !songs) return songs.refusal();
    add_samples(*music, s.loop_header ? formats::BrrForm::loop_header : formats::BrrForm::length, m,
                files);
    files.push_back({"soundtrack.toml", bytes_of(manifest_text(m))});
    if (auto written = write_files(s.folder, files); !written) return written.refusal();
    out << io::format("%zu songs and %zu samples written to %s\n", m.songs.size(), m.samples.size(),
                      (fs::path(s.folder) / "soundtrack.toml").c_str());
    return io::kSuccess;
}

} // namespace soundtrack
