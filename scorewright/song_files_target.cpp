// The song's three files under out/spc/ (-f): created as temporaries before the compile, so
// that an unusable out/spc/ is reported first, and published together once all are written.
#include "scorewright/report.h"
#include "scorewright/target_kinds.h"

#include "io/directory_lock.h"
#include "io/output_file.h"
#include "io/output_set.h"
#include "io/standard_output.h"
#include "io/text_format.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace scorewright {

namespace {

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
enum SongFileIndex { kInstrumentFile, kDrumFile, kBlockFile };

// The song file that could not be created (or, in a dry run, would not be), and the errno.
struct OpenFailure {
    SongFileIndex file;
    int error;
    std::string about = {}; // what the error is about when it is not the file: the locked directory
};

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// What would stand in the way of creating a song file, for a dry run that creates none: its
// directory must exist and take files, and no directory may stand under the file's name.
int song_file_error(const std::string& target) {
    std::string directory = std::filesystem::path(target).parent_path().string();
    if (::access(directory.c_str(), W_OK | X_OK) != 0) return errno;
    if (!is_directory(directory)) return ENOTDIR;
    if (is_directory(target)) return EISDIR;
    // An existing file is replaced only where it may be written.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return errno;
    return 0;
}

// After the open failure's message: the reason, and the way out when out/spc/ is missing.
std::string open_failure_reason(int error) {
    std::string text = reason_text(error);
    if (error == ENOENT || error == ENOTDIR)
        text += io::format("The directory %s must exist: scorewright creates no directories "
                           "(mkdir -p %s).\n",
                           std::string(formats::kSongDirectory).c_str(),
                           std::string(formats::kSongDirectory).c_str());
    return text;
}

// Writes the file's bytes, flushes and closes it.
io::OutputResult write_and_finish(io::PendingFile& file, std::span<const std::uint8_t> bytes) {
    io::OutputResult result = file.write(bytes);
    return result ? file.finish() : result;
}

class SongFilesTarget : public Target {
  public:
    // The files are named for the song alone; a -r path plays no part in them.
    SongFilesTarget(const Settings& s, std::ostream& err)
        : s_(s), base_(formats::song_base_name(static_cast<unsigned>(s.spc_index))), err_(err) {}

    io::Expected<void> open() override {
        auto failed = s_.dry_run ? check_files() : create_files();
        if (!failed) return {};
        return open_refusal(*failed);
    }
    // A file holds whatever it is given; only the block's 16-bit positions limit it.
    io::Expected<void> check(const Song& song) override { return game_image::check_length(song); }
    io::Expected<void> write(const Song& song, std::ostream& out) override;
    void report(const Song& song, bool written, std::ostream& out) const override;

  private:
    std::string path(SongFileIndex i) const { return base_ + std::string(kSongFiles[i].suffix); }
    std::optional<OpenFailure> lock_directory();
    std::optional<OpenFailure> create_files();
    std::optional<OpenFailure> check_files() const;
    io::Refusal open_refusal(const OpenFailure& failed) const;

    Settings s_;
    std::string base_;
    std::ostream& err_; // told when the lock on out/spc/ is long in coming
    // The lock on out/spc/ keeps two runs from mixing their sets of files; it is declared
    // first so that it is let go last.
    std::optional<io::DirectoryLock> lock_;
    io::PendingFile files_[3];
};

// The program's message, under --verbose the reason after it; the system's reason goes on
// standard error, with the directory to create when it is missing.
io::Refusal SongFilesTarget::open_refusal(const OpenFailure& failed) const {
    std::string text = io::format(kSongFiles[failed.file].open_failure, path(failed.file).c_str());
    if (s_.verbose) text += open_failure_reason(failed.error);
    return io::refusal(io::Cause::unwritable, std::move(text),
                       failed.about.empty() ? path(failed.file) : failed.about,
                       failed.error == ENOTDIR ? ENOENT : failed.error);
}

// Takes the lock and removes what a killed run for the same song left behind; the directory
// and the errno when the lock is not held, since a run unlocked could mix its set with another's.
std::optional<OpenFailure> SongFilesTarget::lock_directory() {
    std::filesystem::path at(base_);
    std::string dir = at.parent_path().string(), name = at.filename().string();
    lock_.emplace(dir, io::LockWait{&err_, std::chrono::seconds(s_.wait)});
    if (lock_->error() == ETIMEDOUT)
        err_ << "scorewright: "
             << io::lock_wait_text(dir, lock_->holder(), std::chrono::seconds(s_.wait)) << '\n';
    if (lock_->error() != 0) return OpenFailure{kBlockFile, lock_->error(), dir};
    io::remove_leftovers(dir, [&](std::string_view target) {
        return target == name || target == name + ".instrument" || target == name + ".drum";
    });
    return std::nullopt;
}

std::optional<OpenFailure> SongFilesTarget::create_files() {
    if (auto unlocked = lock_directory()) return unlocked;
    for (SongFileIndex i : {kInstrumentFile, kDrumFile, kBlockFile}) {
        io::OutputResult created = files_[i].create(path(i), io::PendingFile::Sync::durable);
        if (!created) return OpenFailure{i, created.failure->error};
    }
    return std::nullopt;
}

// A dry run's stand-in for creating the files: the same checks, nothing created.
std::optional<OpenFailure> SongFilesTarget::check_files() const {
    for (SongFileIndex i : {kInstrumentFile, kDrumFile, kBlockFile})
        if (int error = song_file_error(path(i)); error != 0) return OpenFailure{i, error};
    return std::nullopt;
}

io::Expected<void> SongFilesTarget::write(const Song& song, std::ostream& out) {
    const std::span<const std::uint8_t> bytes[] = {song.instrument_record, song.drum_record,
                                                   song.block};
    for (SongFileIndex i : {kBlockFile, kInstrumentFile, kDrumFile})
        if (io::OutputResult written = write_and_finish(files_[i], bytes[i]); !written)
            return write_failure(files_[i].target(), written.failure->error);
    // The three land together: a failed rename puts the old set back.
    io::PendingFile* const set[] = {&files_[kBlockFile], &files_[kInstrumentFile],
                                    &files_[kDrumFile]};
    if (auto failed = io::publish_set(set, true))
        return write_failure(set[failed->file]->target(), failed->failure.error);
    io::mark_replaced(out);
    return {};
}

// The song file first, then its records.
void SongFilesTarget::report(const Song& song, bool written, std::ostream& out) const {
    report_heading(out, written, "the song files:\n");
    const std::size_t sizes[] = {song.instrument_record.size(), song.drum_record.size(),
                                 song.block.size()};
    for (SongFileIndex i : {kBlockFile, kInstrumentFile, kDrumFile})
        io::print(out, "  %-24s %s, %zu bytes\n", kSongFiles[i].what, path(i).c_str(), sizes[i]);
    report_channels(out, song);
}

} // namespace

std::unique_ptr<Target> make_song_files_target(const Settings& s, std::ostream& err) {
    return std::make_unique<SongFilesTarget>(s, err);
}

} // namespace scorewright
