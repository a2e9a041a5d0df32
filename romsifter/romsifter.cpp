#include "romsifter/romsifter.h"

#include "formats/bytes.h"
#include "formats/cli.h"
#include "formats/file_io.h"
#include "formats/output_file.h"
#include "formats/spc_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace romsifter {

namespace {

constexpr int kFatal = -1;
constexpr std::string_view kUsage = "\nUsage: romsifter rom_path\n";
constexpr std::string_view kHelp =
    "Usage: romsifter ROM_IMAGE\n"
    "Dumps the music of a ROM image: each song's SPC data, instrument table record,\n"
    "drum set record and volume word into out/spc/ (NN, NN.instrument, NN.drum,\n"
    "NN.volume), and the 62 samples as BRR files with their loop point, pitch\n"
    "correction and ADSR words into out/sample/ (NN, NN.loop, NN.pitch, NN.ADSR).\n"
    "The image is only read; out/spc/ and out/sample/ must exist.\n"
    "\n"
    "  ROM_IMAGE    the image to dump (any argument but a sole --help or --version)\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "Exit status: 0 on success, 255 when the image or an output cannot be opened.\n"
    "\n"
    "Example:\n"
    "  mkdir -p out/spc out/sample && romsifter game.rom\n"
    "\n"
    "More: README.md, installed in share/doc/snes_music_toolkit/.\n";

constexpr int kSampleCount = 62;
constexpr int kMaxSongs = 256; // the count is one byte
constexpr int kWordSize = 2;
constexpr int kCountSize = 1;
constexpr std::size_t kLengthWordSize = 2;
constexpr std::size_t kMaxItemLength = 0xFFFF;

// The image this program knows has every table at a fixed file offset; the only value taken
// from the image to size the work is the song count byte.
enum TableId {
    kSongCount,
    kSamplePointers,
    kSampleLoops,
    kSamplePitch,
    kSampleAdsr,
    kSpcPointers,
    kInstruments,
    kDrumSets,
    kVolumes,
    kTableCount
};

constexpr int kBySongCount = -1; // as many entries as the song count byte says

struct RomTable {
    std::int64_t offset;
    int entry_size;
    int entries;
};

constexpr std::array<RomTable, kTableCount> kRomLayout = {{
    {0x70AE9, kCountSize, 1},
    {0x70AEA, formats::kPointerSize, kSampleCount},
    {0x70BA4, kWordSize, kSampleCount},
    {0x70C20, kWordSize, kSampleCount},
    {0x70C9C, kWordSize, kSampleCount},
    {0x70D18, formats::kPointerSize, kBySongCount},
    {0x70E11, formats::kInstrumentRecordSize, kBySongCount},
    {0x71871, formats::kDrumRecordSize, kBySongCount},
    {0x7241D, kWordSize, kBySongCount},
}};

constexpr std::int64_t table_end(TableId id, int entries) {
    return kRomLayout[id].offset + std::int64_t{kRomLayout[id].entry_size} * entries;
}
// The count byte and the four sample tables lie back to back up to the SPC pointer table.
static_assert(table_end(kSongCount, 1) == kRomLayout[kSamplePointers].offset);
static_assert(table_end(kSamplePointers, kSampleCount) == kRomLayout[kSampleLoops].offset);
static_assert(table_end(kSampleLoops, kSampleCount) == kRomLayout[kSamplePitch].offset);
static_assert(table_end(kSamplePitch, kSampleCount) == kRomLayout[kSampleAdsr].offset);
static_assert(table_end(kSampleAdsr, kSampleCount) == kRomLayout[kSpcPointers].offset);

// An item stage follows a pointer table to length-prefixed items; an entry stage cuts a
// table into one file per entry.
enum class Copy { kItems, kEntries };

struct Stage {
    std::string_view message;
    TableId source;
    std::string_view prefix;
    std::string_view suffix;
    Copy copy;
    unsigned first_number; // songs count from 0, samples from 1
};

constexpr std::string_view kSpc = formats::kSongDirectory;
constexpr std::string_view kSample = formats::kSampleDirectory;

constexpr std::array<Stage, 8> kStages = {{
    {"\nDumping spc data...", kSpcPointers, kSpc, "", Copy::kItems, 0},
    {"\nDumping instrument table...", kInstruments, kSpc, ".instrument", Copy::kEntries, 0},
    {"\nDumping drum set...", kDrumSets, kSpc, ".drum", Copy::kEntries, 0},
    {"\nDumping volume data...", kVolumes, kSpc, ".volume", Copy::kEntries, 0},
    {"\nDump samples...", kSamplePointers, kSample, "", Copy::kItems, 1},
    {"\nDumping sampel loop points...", kSampleLoops, kSample, ".loop", Copy::kEntries, 1},
    {"\nDumping sampel pitch correction...", kSamplePitch, kSample, ".pitch", Copy::kEntries, 1},
    {"\nDumping sampel ADSR...", kSampleAdsr, kSample, ".ADSR", Copy::kEntries, 1},
}};

// Sized for the largest single read: a whole item at the largest length word, or a whole
// song table at any count the byte can hold.
constexpr std::size_t kOutBufSize = std::max({
    kMaxItemLength,
    std::size_t{kMaxSongs} * formats::kPointerSize,
    std::size_t{kMaxSongs} * formats::kInstrumentRecordSize,
    std::size_t{kMaxSongs} * formats::kDrumRecordSize,
});

class Extractor {
  public:
    Extractor(std::string path, std::ostream& out, std::ostream& err)
        : rom_path(std::move(path)), out_(out), err_(err) {}
    int run();

  private:
    bool open_image();
    bool read_at(std::int64_t offset, std::span<std::uint8_t> bytes);
    int entries_of(TableId id) const;
    std::optional<std::span<std::uint8_t>> read_table(TableId id);
    // Flushes, then renames into place, every file written so far; report: say which failed.
    bool publish_files(bool report);
    bool dump_items(const Stage& stage);
    bool copy_item(const Stage& stage, int i);
    bool dump_entries(const Stage& stage);
    bool write_file(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);

    std::string rom_path;
    std::ostream& out_;
    std::ostream& err_;
    formats::File fp;
    // Every file is written before any is renamed into place: then one flush serves them all.
    std::deque<formats::PendingFile> written_;
    std::int32_t max_spc = 0;
    std::array<std::int32_t, kMaxSongs> spc_pointers{};
    std::uint32_t t = 0;
    std::vector<std::uint8_t> out_buf;
    std::string out_filename_buf;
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
    formats::DirectoryLock spc;
    formats::DirectoryLock sample;
    explicit OutputLocks(std::ostream& err)
        : spc(std::string(kSpc), &err), sample(std::string(kSample), &err) {
        for (std::string_view dir : {kSpc, kSample})
            formats::remove_leftovers(
                std::string(dir), [dir](std::string_view name) { return is_dump_name(dir, name); });
    }
};

// A directory, a device or a FIFO reads as nothing, or as anything: its zeros would be
// dumped as songs and samples.
bool Extractor::open_image() {
    fp = formats::File::open_without_waiting(rom_path);
    if (!fp) {
        out_ << "\nUnable to open rom file '" << rom_path << "'!\n";
        return false;
    }
    if (!fp.is_regular()) {
        out_ << "\nROM file '" << rom_path << "' is not a regular file!\n";
        return false;
    }
    return true;
}

int Extractor::run() {
    if (!open_image()) return kFatal;
    OutputLocks locks(err_);
    out_buf.assign(kOutBufSize, 0);
    std::array<std::uint8_t, kCountSize> count{};
    if (!read_at(kRomLayout[kSongCount].offset, count)) return kFatal;
    max_spc = count[0];
    for (const Stage& stage : kStages) {
        out_ << stage.message;
        bool done = stage.copy == Copy::kItems ? dump_items(stage) : dump_entries(stage);
        if (!done) {
            // What was dumped before the failure is as good as ever: it replaces the old.
            publish_files(false);
            fp.close();
            return kFatal;
        }
        if (&stage == &kStages.back() && !publish_files(true)) return kFatal;
        out_ << "done!\n";
    }
    fp.close();
    return 0;
}

// Whatever the image cannot supply because it ends early reads as zero bytes, so that every
// output keeps its size and never shows stale buffer data. A read that fails is no end of
// the image: the run stops rather than dump zeros for data that exists.
bool Extractor::read_at(std::int64_t offset, std::span<std::uint8_t> bytes) {
    bool reached = fp.seek(offset);
    std::size_t got = reached ? fp.read(bytes) : 0;
    if (!reached || fp.failed()) {
        out_ << "\nUnable to read rom file '" << rom_path << "'!\n";
        return false;
    }
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), std::uint8_t{0});
    return true;
}

int Extractor::entries_of(TableId id) const {
    int entries = kRomLayout[id].entries;
    return entries == kBySongCount ? max_spc : entries;
}

// The whole table with one read, into the front of the copy buffer.
std::optional<std::span<std::uint8_t>> Extractor::read_table(TableId id) {
    auto size = static_cast<std::size_t>(entries_of(id) * kRomLayout[id].entry_size);
    std::span<std::uint8_t> table(out_buf.data(), size);
    if (!read_at(kRomLayout[id].offset, table)) return std::nullopt;
    return table;
}

bool Extractor::dump_items(const Stage& stage) {
    // Every pointer is converted before the first item is read, since items reuse the buffer.
    auto read = read_table(stage.source);
    if (!read) return false;
    std::span<const std::uint8_t> table = *read;
    int entries = entries_of(stage.source);
    for (int i = 0; i < entries; ++i) {
        std::uint32_t pointer = formats::load_u24le(&table[std::size_t(i) * formats::kPointerSize]);
        spc_pointers[i] = static_cast<std::int32_t>(formats::file_offset_from_pointer(pointer));
    }
    for (int i = 0; i < entries; ++i) {
        if (!copy_item(stage, i)) return false;
    }
    return true;
}

// An item is its length word L and the L bytes after it; the file holds both, as read.
bool Extractor::copy_item(const Stage& stage, int i) {
    std::array<std::uint8_t, kLengthWordSize> length_word{};
    if (!read_at(spc_pointers[i], length_word)) return false;
    t = formats::load_u16le(length_word.data()); // a word past the image's end reads as 0
    std::span<std::uint8_t> body(out_buf.data(), t);
    if (!read_at(std::int64_t{spc_pointers[i]} + std::int64_t{kLengthWordSize}, body)) return false;
    out_filename_buf =
        formats::numbered_path(stage.prefix, stage.first_number + unsigned(i), stage.suffix);
    return write_file(length_word, body);
}

bool Extractor::dump_entries(const Stage& stage) {
    auto read = read_table(stage.source);
    if (!read) return false;
    std::span<const std::uint8_t> table = *read;
    auto entry_size = static_cast<std::size_t>(kRomLayout[stage.source].entry_size);
    int entries = entries_of(stage.source);
    for (int i = 0; i < entries; ++i) {
        out_filename_buf =
            formats::numbered_path(stage.prefix, stage.first_number + unsigned(i), stage.suffix);
        if (!write_file(table.subspan(std::size_t(i) * entry_size, entry_size), {})) return false;
    }
    return true;
}

// Writes head and body as the new out_filename_buf, renamed into place with all the others
// once the dump is complete. A write that fails on the way to the disk stops the run and
// leaves the files of an earlier run as they were: a truncated dump must never look like a
// good one.
bool Extractor::write_file(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
    formats::PendingFile& fp_out = written_.emplace_back();
    if (!fp_out.create(out_filename_buf, formats::PendingFile::Sync::deferred)) {
        out_ << "Unable to create file '" << out_filename_buf << "'!\n";
        written_.pop_back();
        return false;
    }
    if (!fp_out.write(head) || !fp_out.write(body) || !fp_out.finish()) {
        out_ << "Unable to write file '" << out_filename_buf << "'!\n";
        written_.pop_back();
        return false;
    }
    return true;
}

// One flush of the file system for every file (far cheaper than one per file), the renames,
// then a flush of each directory.
bool Extractor::publish_files(bool report) {
    std::vector<formats::PendingFile*> files;
    for (auto& file : written_) files.push_back(&file);
    auto failed = formats::publish_set(files, false);
    if (failed && report) out_ << "Unable to write file '" << files[*failed]->target() << "'!\n";
    return !failed;
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        out << kUsage;
        return 0;
    }
    if (auto text = formats::info_text(formats::sole_info_request(args), "romsifter", kHelp)) {
        out << *text;
        return 0;
    }
    // The first argument is the image whatever it looks like; there are no options, and
    // anything after it is ignored.
    Extractor extractor(args[0], out, err);
    return extractor.run();
}

} // namespace romsifter
