#include "romsifter/romsifter.h"

#include "romsifter/listing.h"

#include "formats/bytes.h"
#include "formats/game_layout.h"
#include "formats/spc_layout.h"
#include "io/cli.h"
#include "io/command_line.h"
#include "io/common_options.h"
#include "io/diagnose.h"
#include "io/directory_lock.h"
#include "io/exit_status.h"
#include "io/file_io.h"
#include "io/image_reader.h"
#include "io/output_file.h"
#include "io/output_set.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/standard_output.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace romsifter {

namespace {

constexpr std::string_view kUsage = "\nUsage: romsifter rom_path\n";
constexpr std::string_view kHelpUsage = "Usage: romsifter ROM_IMAGE\n"
                                        "       romsifter --list ROM_IMAGE | --json ROM_IMAGE\n";
constexpr std::string_view kHelpDescription =
    "Dumps the music of a ROM image: each song's SPC data, instrument table record,\n"
    "drum set record and volume word into out/spc/ (NN, NN.instrument, NN.drum,\n"
    "NN.volume), and the 62 samples as BRR files with their loop point, pitch\n"
    "correction and ADSR words into out/sample/ (NN, NN.loop, NN.pitch, NN.ADSR).\n"
    "The image is only read; out/spc/ and out/sample/ must exist. An image too small\n"
    "for the music tables is refused; songs and samples cut short by its end are\n"
    "named on standard error and dumped with zeros for the missing bytes.\n"
    "\n";
constexpr std::string_view kHelpEpilogue =
    "Options may stand before or after the path; -- ends them (romsifter -- --list\n"
    "dumps an image named --list). Reasons and warnings go to standard error.\n"
    "Exit status: 0 on success, 255 when the image is too small for the music tables\n"
    "or the image or an output cannot be opened.\n"
    "\n"
    "Examples:\n"
    "  romsifter --list game.rom\n"
    "  mkdir -p out/spc out/sample && romsifter game.rom\n"
    "\n"
    "More: README.md, installed in share/doc/snes_music_toolkit/.\n";
// The manual's FILES: what is read, and what is written where.
constexpr std::string_view kManFiles =
    "ROM_IMAGE is only read. Written, into directories that must exist: out/spc/NN, each song's\n"
    "SPC data block, with NN.instrument, NN.drum and NN.volume, its instrument table record,\n"
    "drum set record and volume word; out/sample/NN, each sample as a BRR file, with NN.loop,\n"
    "NN.pitch and NN.ADSR, its loop point, pitch correction and ADSR words. Every file is\n"
    "written first beside its place (NAME.part-XXXXXXXX), then all are flushed to the disk at\n"
    "once and renamed into place, so no run leaves a cut file. --list and --json write\n"
    "nothing.\n"
    "A run waits at most --wait SECONDS (60) for another run's lock, then refuses, naming\n"
    "the locked file; a lock that cannot be taken refuses the run. Exit status 3: the files\n"
    "were replaced, but the report could not be written on standard output (do not run again).\n";

using io::Complete;

enum class Mode { dump, list, json };

struct Settings {
    Mode mode = Mode::dump;
    bool quiet = false; // no stage messages
    int wait = 60;      // seconds the dump waits for another run's lock on its directories
};

const io::OptionRow<Settings> kOptions[] = {
    {{.value = "ROM_IMAGE", .complete = Complete::rom, .help = "the image to dump"}},
    {{.long_name = "--list",
      .help = "print the map of the image's music instead (the tables,\nsongs and samples with "
              "their places, what overlaps or runs\npast the end, the unused stretches); writes "
              "nothing"},
     io::to_value<&Settings::mode, Mode::list>},
    {{.long_name = "--json", .help = "the same map as JSON, for scripts"},
     io::to_value<&Settings::mode, Mode::json>},
    {io::quiet_option("no progress messages; errors still show"), io::to<&Settings::quiet>},
    {io::wait_option("wait this long for another run's lock on out/spc\nand out/sample (60)"),
     io::to<&Settings::wait>},
    {io::help_option()},
    {io::version_option()},
};

constexpr int kMaxSongs = 256; // the count is one byte
constexpr std::size_t kLengthWordSize = 2;
constexpr std::size_t kMaxItemLength = 0xFFFF;

using formats::GameTable;

// An item stage follows a pointer table to length-prefixed items; an entry stage cuts a
// table into one file per entry.
enum class Copy { kItems, kEntries };

struct Stage {
    std::string_view message;
    std::string_view item; // what an item stage's warnings call one item
    GameTable source;
    std::string_view prefix;
    std::string_view suffix;
    Copy copy;
    unsigned first_number; // songs count from 0, samples from 1
};

constexpr std::string_view kSpc = formats::kSongDirectory;
constexpr std::string_view kSample = formats::kSampleDirectory;

// The stage lines are kept texts (io/text_format.h).
constexpr std::array<Stage, 8> kStages = {{
    {"\nDumping spc data...", "song", GameTable::spc_pointers, kSpc, "", Copy::kItems, 0},
    {"\nDumping instrument table...", "", GameTable::instruments, kSpc, ".instrument",
     Copy::kEntries, 0},
    {"\nDumping drum set...", "", GameTable::drum_sets, kSpc, ".drum", Copy::kEntries, 0},
    {"\nDumping volume data...", "", GameTable::volumes, kSpc, ".volume", Copy::kEntries, 0},
    {"\nDump samples...", "sample", GameTable::sample_pointers, kSample, "", Copy::kItems, 1},
    {"\nDumping sampel loop points...", "", GameTable::sample_loops, kSample, ".loop",
     Copy::kEntries, 1},
    {"\nDumping sampel pitch correction...", "", GameTable::sample_pitch, kSample, ".pitch",
     Copy::kEntries, 1},
    {"\nDumping sampel ADSR...", "", GameTable::sample_adsr, kSample, ".ADSR", Copy::kEntries, 1},
}};

// Sized for the largest single read: a whole item at the largest length word, or a whole
// song table at any count the byte can hold.
constexpr std::size_t kOutBufSize = std::max({
    kMaxItemLength,
    std::size_t{kMaxSongs} * formats::kPointerSize,
    std::size_t{kMaxSongs} * formats::kInstrumentRecordSize,
    std::size_t{kMaxSongs} * formats::kDrumRecordSize,
});

// "Unable to create file" or "Unable to write file", with the system's reason.
io::Refusal unwritable(const char* failed_to, const std::string& path, int error) {
    return io::refusal(io::Cause::unwritable,
                       std::string("Unable to ") + failed_to + " file '" + path + "'!\n", path,
                       error);
}

class Extractor {
  public:
    Extractor(std::string path, std::ostream& out, std::ostream& err)
        : rom_path(std::move(path)), out_(out), err_(err) {}
    io::Outcome run(Mode mode);
    bool quiet = false; // no stage messages
    int wait = 60;      // seconds the dump waits for another run's lock on its directories

  private:
    io::Expected<void> fits_tables();
    io::Outcome dump();
    void warn_if_cut_short(const Stage& stage, int i);
    io::Expected<void> read_at(std::int64_t offset, std::span<std::uint8_t> bytes);
    int entries_of(GameTable table) const;
    io::Expected<std::span<std::uint8_t>> read_table(GameTable table);
    // Flushes, then renames into place, every file written so far; the refusal names the
    // first that failed.
    io::Expected<void> publish_files();
    io::Expected<void> dump_items(const Stage& stage);
    io::Expected<void> copy_item(const Stage& stage, int i);
    io::Expected<void> dump_entries(const Stage& stage);
    io::Expected<void> write_file(std::span<const std::uint8_t> head,
                                  std::span<const std::uint8_t> body);

    // The run's state, under the short names readers of this program know; what each holds is
    // said beside it.
    std::string rom_path;
    std::ostream& out_;
    std::ostream& err_;
    io::File fp;                            // the ROM image, open from start to end
    std::optional<io::ImageReader> reader_; // fp's bytes, clipped to image_size
    std::int64_t image_size = 0;
    std::int32_t max_spc = 0; // the song count, 0 to 255, from the count byte
    // The file offsets of the songs; the sample stage reuses the first 62 for the samples'.
    std::array<std::int32_t, kMaxSongs> spc_pointers{};
    std::uint32_t t = 0;               // the current song's or sample's length word
    std::vector<std::uint8_t> out_buf; // the copy buffer: one item or one table at a time
    std::string out_filename_buf;      // the path of the file being written
    // Every file is written before any is renamed into place: then one flush serves them all.
    std::deque<io::PendingFile> written_;
};

// A dump file's name within its directory: two hex digits and the suffix of a stage that
// writes there.
bool is_dump_name(std::string_view dir, std::string_view name) {
    auto hex = [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'); };
    if (name.size() < 2 || !hex(name[0]) || !hex(name[1])) return false;
    for (const Stage& stage : kStages)
        if (stage.prefix == dir && name.substr(2) == stage.suffix) return true;
    return false;
}

// Holds both output directories for the whole run, so that a concurrent compile into
// out/spc/ or another dump never meets this one, and removes what killed runs left there.
struct OutputLocks {
    io::DirectoryLock spc;
    io::DirectoryLock sample;
    OutputLocks(const io::LockWait& wait)
        : spc(std::string(kSpc), wait), sample(std::string(kSample), wait) {
        if (refusal()) return; // nothing is removed unlocked
        for (std::string_view dir : {kSpc, kSample})
            io::remove_leftovers(std::string(dir),
                                 [dir](std::string_view name) { return is_dump_name(dir, name); });
    }
    // A dump never runs unlocked: another run's files could mix with its own. A wait that ran
    // out is told on err with the run that holds the lock, rather than "Connection timed out".
    std::optional<io::Refusal> refusal(std::ostream* err = nullptr,
                                       std::chrono::seconds waited = {}) const {
        for (auto [lock, dir] : {std::pair{&spc, kSpc}, std::pair{&sample, kSample}}) {
            if (lock->error() == 0) continue;
            std::string text = "\nUnable to lock '" + std::string(dir) + "'!\n";
            if (lock->error() != ETIMEDOUT)
                return io::refusal(io::Cause::unwritable, text, std::string(dir), lock->error());
            if (err != nullptr)
                *err << "romsifter: " << io::lock_wait_text(dir, lock->holder(), waited) << '\n';
            return io::refusal(io::Cause::unwritable, text);
        }
        return std::nullopt;
    }
};

io::Outcome Extractor::run(Mode mode) {
    fp = io::File::open_without_waiting(rom_path);
    if (!fp)
        return io::refusal(io::Cause::unreadable, "\nUnable to open rom file '" + rom_path + "'!\n",
                           rom_path, fp.error());
    // A directory, a device or a FIFO reads as nothing, or as anything: its zeros would be
    // dumped as songs and samples.
    if (!fp.is_regular())
        return io::refusal(io::Cause::bad_input,
                           "\nROM file '" + rom_path + "' is not a regular file!\n");
    if (mode != Mode::dump) {
        auto format = mode == Mode::json ? ListFormat::json : ListFormat::text;
        auto listed = list_image(fp, rom_path, format, out_);
        if (!listed) return listed.refusal();
        return io::kSuccess;
    }
    if (auto fits = fits_tables(); !fits) return fits.refusal();
    return dump();
}

// The tables are read whatever the image holds, so an image that cannot hold them (a sample,
// a cut download) would dump as zeros; it is refused before anything is written. Reads the
// song count on the way.
io::Expected<void> Extractor::fits_tables() {
    if (auto reader = io::ImageReader::of(fp)) reader_.emplace(std::move(*reader));
    image_size = reader_ ? reader_->size() : 0; // no size: too small, before any read
    std::optional<int> count;
    if (image_size >= formats::game_tables_needed(std::nullopt)) {
        std::array<std::uint8_t, formats::kGameCountSize> byte{};
        auto read = read_at(formats::game_table(GameTable::song_count).offset, byte);
        if (!read) return read;
        count = byte[0];
    }
    std::int64_t needed = formats::game_tables_needed(count);
    if (image_size >= needed) {
        max_spc = *count; // an image that holds the tables holds the count byte
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%ld bytes, at least %ld needed!\n", long(image_size),
                  long(needed));
    return io::refusal(io::Cause::bad_input,
                       "\nROM file '" + rom_path + "' is too small for the music tables: " + text);
}

io::Outcome Extractor::dump() {
    OutputLocks locks(io::LockWait{&err_, std::chrono::seconds(wait)});
    if (auto unlocked = locks.refusal(&err_, std::chrono::seconds(wait))) return *unlocked;
    out_buf.assign(kOutBufSize, 0);
    for (const Stage& stage : kStages) {
        if (!quiet) out_ << stage.message;
        auto done = stage.copy == Copy::kItems ? dump_items(stage) : dump_entries(stage);
        if (!done) {
            // What was dumped before the failure is as good as ever: it replaces the old.
            (void)publish_files();
            fp.close();
            return done.refusal();
        }
        if (&stage == &kStages.back()) {
            if (auto published = publish_files(); !published) return published.refusal();
        }
        if (!quiet) out_ << "done!\n";
    }
    fp.close();
    return io::kSuccess;
}

// Whatever the image cannot supply because it ends early reads as zero bytes, so that every
// output keeps its size and never shows stale buffer data. A read that fails is no end of
// the image: the run stops rather than dump zeros for data that exists.
io::Expected<void> Extractor::read_at(std::int64_t offset, std::span<std::uint8_t> bytes) {
    if (reader_->read(offset, bytes)) return {};
    return unreadable_image(rom_path, reader_->error());
}

int Extractor::entries_of(GameTable table) const {
    return formats::game_table_entries(table, max_spc);
}

// The whole table with one read, into the front of the copy buffer.
io::Expected<std::span<std::uint8_t>> Extractor::read_table(GameTable table) {
    const formats::GameTableLayout& layout = formats::game_table(table);
    auto size = static_cast<std::size_t>(entries_of(table) * layout.entry_size);
    std::span<std::uint8_t> bytes(out_buf.data(), size);
    if (auto read = read_at(layout.offset, bytes); !read) return read.refusal();
    return bytes;
}

io::Expected<void> Extractor::dump_items(const Stage& stage) {
    // Every pointer is converted before the first item is read, since items reuse the buffer.
    auto read = read_table(stage.source);
    if (!read) return read.refusal();
    std::span<const std::uint8_t> table = *read;
    int entries = entries_of(stage.source);
    for (int i = 0; i < entries; ++i) {
        std::uint32_t pointer = formats::load_u24le(&table[std::size_t(i) * formats::kPointerSize]);
        spc_pointers[i] = static_cast<std::int32_t>(formats::file_offset_from_pointer(pointer));
    }
    for (int i = 0; i < entries; ++i) {
        if (auto copied = copy_item(stage, i); !copied) return copied;
    }
    return {};
}

// An item is its length word L and the L bytes after it; the file holds both, as read.
io::Expected<void> Extractor::copy_item(const Stage& stage, int i) {
    std::array<std::uint8_t, kLengthWordSize> length_word{};
    if (auto read = read_at(spc_pointers[i], length_word); !read) return read;
    t = formats::load_u16le(length_word.data()); // a word past the image's end reads as 0
    warn_if_cut_short(stage, i);
    std::span<std::uint8_t> body(out_buf.data(), t);
    auto read = read_at(std::int64_t{spc_pointers[i]} + std::int64_t{kLengthWordSize}, body);
    if (!read) return read;
    out_filename_buf =
        formats::numbered_path(stage.prefix, stage.first_number + unsigned(i), stage.suffix);
    return write_file(length_word, body);
}

// The zeros that stand in for bytes past the end look like data in the dump; the user is told
// which item has them.
void Extractor::warn_if_cut_short(const Stage& stage, int i) {
    std::int64_t offset = spc_pointers[i];
    std::int64_t size = std::int64_t{kLengthWordSize} + t;
    if (offset + size <= image_size) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "romsifter: warning: %s %02X at 0x%" PRIX64 " (%" PRId64
                  " bytes) is cut short by the end of the image (%" PRId64
                  " bytes); its missing bytes are dumped as zeros\n",
                  std::string(stage.item).c_str(), stage.first_number + unsigned(i),
                  static_cast<std::uint64_t>(offset), size, image_size);
    err_ << text;
}

io::Expected<void> Extractor::dump_entries(const Stage& stage) {
    auto read = read_table(stage.source);
    if (!read) return read.refusal();
    std::span<const std::uint8_t> table = *read;
    auto entry_size = static_cast<std::size_t>(formats::game_table(stage.source).entry_size);
    int entries = entries_of(stage.source);
    for (int i = 0; i < entries; ++i) {
        out_filename_buf =
            formats::numbered_path(stage.prefix, stage.first_number + unsigned(i), stage.suffix);
        auto written = write_file(table.subspan(std::size_t(i) * entry_size, entry_size), {});
        if (!written) return written;
    }
    return {};
}

// Writes head and body as the new out_filename_buf, renamed into place with all the others
// once the dump is complete (or has failed). A write that fails on the way to the disk stops
// the run and leaves that file of an earlier run as it was: a truncated dump must never look
// like a good one.
io::Expected<void> Extractor::write_file(std::span<const std::uint8_t> head,
                                         std::span<const std::uint8_t> body) {
    io::PendingFile& fp_out = written_.emplace_back();
    io::OutputResult result = fp_out.create(out_filename_buf, io::PendingFile::Sync::deferred);
    const char* failed_to = "create";
    if (result) {
        failed_to = "write";
        result = fp_out.write(head);
        if (result) result = fp_out.write(body);
        if (result) result = fp_out.finish();
    }
    if (result) return {};
    written_.pop_back();
    return unwritable(failed_to, out_filename_buf, result.failure->error);
}

// One flush of the file system for every file (far cheaper than one per file), the renames,
// then a flush of each directory.
io::Expected<void> Extractor::publish_files() {
    std::vector<io::PendingFile*> files;
    for (auto& file : written_) files.push_back(&file);
    auto failed = io::publish_set(files, false);
    // Files renamed into place stay: a report lost after them is no refused run.
    if (!failed || failed->file > 0 || failed->failure.step == io::OutputStep::directory_flush)
        io::mark_replaced(out_);
    if (!failed) return {};
    return unwritable("write", files[failed->file]->target(), failed->failure.error);
}

// Options stand anywhere; the first other argument is the image whatever it looks like, and
// anything after it is ignored.
io::Outcome dump_run(Settings& s, const io::CommandLine& line, std::ostream& out,
                     std::ostream& err) {
    if (line.operands.empty())
        return io::refusal(io::Cause::command_line,
                           "\nMissing rom file after '" + line.args.back() + "'.\n");
    io::warn_about_command_line(err, program_doc(), line, 1);
    Extractor extractor(line.operands[0], out, err);
    extractor.quiet = s.quiet;
    extractor.wait = s.wait;
    return extractor.run(s.mode);
}

} // namespace

const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc{"romsifter",
                                    "dump the songs and samples of a SNES ROM image",
                                    kHelpUsage,
                                    kHelpDescription,
                                    io::docs_of(kOptions),
                                    kHelpEpilogue,
                                    15,
                                    false,
                                    Complete::rom,
                                    kManFiles};
    return doc;
}

// The usage text is a kept text (io/text_format.h).
const io::Program& program() {
    static const io::Program p{program_doc,
                               {.grammar = {io::Operands::hyphen_kept, io::Repeats::later_wins},
                                .no_arguments = kUsage,
                                .missing_value_ignored = true},
                               io::with_settings<Settings>(kOptions, dump_run)};
    return p;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "romsifter", out, err);
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::run_program(program(), args, out, err);
}

} // namespace romsifter
