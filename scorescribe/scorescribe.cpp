// The command line, the reading of a song file (with its records beside it) or of a song in
// a ROM image, and the score's way out. Every failure prints one message and writes nothing.
#include "scorescribe/scorescribe.h"

#include "decompiler/decompile.h"

#include "formats/bytes.h"
#include "formats/image_map.h"
#include "formats/song_table_options.h"
#include "io/cli.h"
#include "io/command_line.h"
#include "io/common_options.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/file_io.h"
#include "io/option_table.h"
#include "io/output_file.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/text_format.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

namespace scorescribe {

using decompiler::DrumRecord;
using decompiler::InstrumentRecord;
using decompiler::Options;
using decompiler::Origin;
using decompiler::Refusal;
using decompiler::Result;

namespace {

// The length in this word counts the word itself: both readers keep these two bytes as the start
// of the block.
constexpr int kLengthWordSize = 2;
constexpr std::uint32_t kIndexMask = 0xFF; // an SPC index keeps its low 8 bits

constexpr std::string_view kHelpUsage =
    "Usage: scorescribe SONG_FILE [-o OUTPUT.mml] [--annotate]\n"
    "       scorescribe -r ROM -S N -I N [-d N] -i N [-o OUTPUT.mml] [--annotate]\n"
    "       scorescribe -r ROM -L -i N [-o OUTPUT.mml] [--annotate]\n";
constexpr std::string_view kHelpDescription =
    "Turns a song's SPC data block back into a score that scorewright compiles to\n"
    "the very same bytes.\n"
    "\n";
constexpr std::string_view kHelpEpilogue =
    "Numbers are decimal or 0x hexadecimal. Exit status: 0 on success, 255 when\n"
    "the block cannot come from a score or a file cannot be read or written; the\n"
    "system's reason goes to standard error.\n"
    "\n"
    "Example:\n"
    "  scorescribe out/spc/05 -o song05.mml\n"
    "\n"
    "More: README.md, section \"scorescribe\", and docs/score-language.md.\n";
// The manual's FILES: what is read, and how the score is written.
constexpr std::string_view kManFiles =
    "SONG_FILE and the SONG_FILE.instrument and SONG_FILE.drum beside it, or the image given\n"
    "with -r, are only read. The score goes to standard output, or with -o into a temporary\n"
    "file beside OUTPUT.mml that is flushed to the disk and renamed over it: the score is\n"
    "written whole or not at all.\n";

using io::Complete;
using io::ValueKind;

// A negative number stands for "not given", which is what validate and settle_game_layout work
// from. With -L the three table offsets can therefore be filled in after the command line has been
// read.
struct Settings {
    std::optional<std::string> song_file;
    std::optional<std::string> rom_file;
    std::optional<std::string> output;
    std::int32_t spc_table_offset = -1;
    std::int32_t instrument_table_offset = -1;
    std::int32_t drum_table_offset = -1; // negative: no drum set table
    std::int32_t spc_index = -1;
    bool annotate = false;
    bool game_layout = false;
};

// The index keeps its low 8 bits.
void set_spc_index(Settings& s, const io::GivenOption& given) {
    s.spc_index = std::int32_t(std::uint32_t(*given.number) & kIndexMask);
}

const io::OptionRow<Settings> kOptions[] = {
    {{.value = "SONG_FILE",
      .complete = Complete::file,
      .help = "a block as scorewright -f writes it or as\nromsifter dumps it; its "
              ".instrument and\n.drum files beside it give #WAVE and #DRUM"}},
    {formats::rom_file_option("the ROM image to read song -i from"), io::to<&Settings::rom_file>},
    {formats::kSpcTableOffsetOption, io::to<&Settings::spc_table_offset>},
    {formats::kInstrumentTableOffsetOption, io::to<&Settings::instrument_table_offset>},
    {formats::kDrumTableOffsetOption, io::to<&Settings::drum_table_offset>},
    {formats::game_layout_option("-S, -I and -d of the game layout; with them\na song the image "
                                 "does not count is named"),
     io::to<&Settings::game_layout>},
    {formats::kSpcIndexOption, set_spc_index},
    {{.short_name = "-o",
      .long_name = "--output",
      .value = "PATH",
      .complete = Complete::output,
      .help = "write the score there, whole or not at all,\ninstead of to standard "
              "output",
      .kind = ValueKind::path},
     io::to<&Settings::output>},
    {{.long_name = "--annotate",
      .help = "comment each line with its block position\nand the channel's ticks so "
              "far"},
     io::to<&Settings::annotate>},
    {io::quiet_option("no progress (scorescribe prints none)")},
    {io::help_option()},
    {io::version_option()},
};

// One song file at most; what the options give beyond the settings.
io::Expected<void> take_operands(const io::CommandLine& line, Settings& s, std::ostream& err) {
    if (line.operands.size() > 1)
        return io::refusal(io::Cause::command_line,
                           io::format("\nOnly one song file can be given; '%s' is a second one.\n",
                                      line.operands[1].c_str()));
    if (!line.operands.empty()) s.song_file = line.operands[0];
    if (const io::GivenOption* index = line.last("-i"))
        if (auto reduced = formats::index_reduced(index->typed, index->value, *index->number))
            io::warn(err, "scorescribe", *reduced);
    return {};
}

// -L fills in the table offsets not given; one given otherwise than the layout has it is
// refused rather than read from the wrong table.
io::Expected<void> settle_game_layout(Settings& s) {
    // Without -L the offsets stay as they were given, and one left out remains negative for
    // validate to find.
    if (!s.game_layout) return {};
    return formats::apply_game_layout(s.spc_table_offset, s.instrument_table_offset,
                                      s.drum_table_offset);
}

// Judged by the offsets and not by the -L flag, so offsets typed by hand that match the layout get
// the same check for empty slots in load_rom_song.
bool uses_game_layout(const Settings& s) {
    return formats::is_game_layout(s.spc_table_offset, s.instrument_table_offset,
                                   s.drum_table_offset);
}

// The two modes exclude each other; ROM mode needs its table offsets and index.
io::Expected<void> validate(const Settings& s) {
    // Runs after settle_game_layout, so the offsets may come from -L. The flag is tested as well,
    // which makes -L beside a song file count as a ROM option in its own right.
    bool rom_values = s.spc_table_offset >= 0 || s.instrument_table_offset >= 0 ||
                      s.drum_table_offset >= 0 || s.spc_index >= 0 || s.game_layout;
    // The first condition that holds gives the message. Once the first two have been passed,
    // exactly one of song_file and rom_file is set, and the later branches and the loaders rely on
    // that. A missing drum table offset is no error: the song is then read without a drum set
    // record.
    const char* why = nullptr;
    if (s.song_file && s.rom_file)
        why = "\nGive either a song file or a ROM image with -r, not both.\n";
    else if (!s.song_file && !s.rom_file)
        why = "\nNeither a song file nor a ROM image (-r) is specified!\n";
    else if (s.song_file && rom_values)
        why = "\nThe options -S, -I, -d and -i select a song in a ROM image and need -r.\n";
    else if (s.rom_file && s.spc_table_offset < 0)
        why = "\nSPC table offset is not specified!\n";
    else if (s.rom_file && s.instrument_table_offset < 0)
        why = "\nInstrument table offset is not specified!\n";
    else if (s.rom_file && s.spc_index < 0)
        why = "\nSPC index is not specified!\n";
    if (why != nullptr) return io::refusal(io::Cause::command_line, why);
    return {};
}

// ---- Reading the song -------------------------------------------------------------------

struct Loaded {
    // Holds the whole block, including its length word, cut to exactly the length that word gives.
    std::vector<std::uint8_t> block;
    // Empty when a song file has no instrument file beside it; a song loaded from a ROM image has
    // this record or is refused.
    std::optional<InstrumentRecord> instrument;
    // Empty when there is no drum file beside the song file, or when no drum set table was given
    // for the image.
    std::optional<DrumRecord> drum;
    // Where the block and records were read from, by file name and offset. A record file is named
    // here even when it turns out to be absent.
    Origin origin;
};

// A message of scorescribe's own, on standard output.
Refusal refused(io::Cause cause, std::string message) {
    // Passes no path and no error number, unlike the longer calls of io::refusal in this file, so
    // there is no system reason to report.
    return io::refusal(cause, std::move(message));
}

// N appears in no parameter, so callers have to name it. Both a shorter and a longer input give
// nothing, and no bytes are padded or cut off.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> to_record(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != N) return std::nullopt;
    std::array<std::uint8_t, N> record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

// An input that is no regular file: nothing waits on a FIFO or reads a device. A directory
// also gets the system's reason ("Is a directory").
Refusal not_regular(const char* what, const std::string& path, int error) {
    std::string message =
        io::format("\nThe %s file '%s' is not a regular file!\n", what, path.c_str());
    // An error of 0 means the system reported nothing, as the file is merely of the wrong kind;
    // the message then stands alone. Otherwise the path and the error go along for the system's
    // reason.
    if (error == 0) return refused(io::Cause::bad_input, std::move(message));
    return io::refusal(io::Cause::unreadable, std::move(message), path, error);
}

// A record file beside the song file, when there is one (nothing when there is none); the
// refusal when it is unusable. One byte more than a record is read, which tells a longer file
// from a record.
template <std::size_t N>
io::Expected<std::optional<std::array<std::uint8_t, N>>> record_beside(const std::string& path,
                                                                       const char* what) {
    io::SmallFile file = io::read_small_file(path, N + 1);
    switch (file.status) {
    // Success with an empty optional inside, which callers must tell apart from a refusal: the
    // song is still loaded, just without this record.
    case io::SmallFileStatus::absent:
        return std::optional<std::array<std::uint8_t, N>>();
    case io::SmallFileStatus::not_regular:
        return not_regular(what, path, file.error);
    case io::SmallFileStatus::unreadable:
        return io::refusal(io::Cause::unreadable,
                           io::format("\nUnable to read the %s file '%s'!\n", what, path.c_str()),
                           path, file.error);
    case io::SmallFileStatus::ok:
        break;
    }
    auto record = to_record<N>(file.bytes);
    // The bytes read stop at N + 1, so the message takes the length from file.size. A file of 5 *
    // N bytes yields N + 1 bytes, fails the size test and is still reported with its full length.
    if (!record)
        return refused(
            io::Cause::bad_input,
            io::format("\nThe %s file '%s' is %lld bytes long, not the %zu bytes of one record.\n",
                       what, path.c_str(), static_cast<long long>(file.size), N));
    return record;
}

// The block of a song file, cut to the length its first word gives.
io::Expected<std::vector<std::uint8_t>> read_song_block(const std::string& path) {
    // Nothing beyond the longest allowed block is read, so a long tail after the block costs no
    // memory.
    io::SmallFile file = io::read_small_file(path, formats::kMaxBlockLength);
    if (file.status == io::SmallFileStatus::not_regular)
        return not_regular("song", path, file.error);
    // An absent song file ends up here as unreadable, whereas an absent record file is accepted by
    // record_beside.
    if (file.status != io::SmallFileStatus::ok)
        return io::refusal(io::Cause::unreadable,
                           io::format("\nUnable to read song file '%s'!\n", path.c_str()), path,
                           file.error);
    // A reference, not a copy: the resize below must change the very vector that the last line
    // moves out.
    std::vector<std::uint8_t>& bytes = file.bytes;
    // Has to come before the length is loaded, which reads two bytes without knowing how many
    // there are.
    if (bytes.size() < kLengthWordSize)
        return refused(io::Cause::bad_input,
                       io::format("\nThe song file '%s' is %zu bytes long, too short for the "
                                  "block length in its first two bytes.\n",
                                  path.c_str(), bytes.size()));
    // Low byte first: the bytes 0x34 0x12 give 0x1234, a block of 4660 bytes that includes these
    // two.
    std::size_t length = formats::load_u16le(bytes.data());
    if (bytes.size() < length)
        return refused(io::Cause::bad_input,
                       io::format("\nThe song file '%s' is %zu bytes long, shorter than the "
                                  "%zu-byte block its first word gives.\n",
                                  path.c_str(), bytes.size(), length));
    // The length has been checked against the size, so this can only shorten the vector: with a
    // length of 100 and 120 bytes read, the last 20 are dropped.
    bytes.resize(length);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // block would be copied.
    return std::move(file.bytes);
}

// song file: length word L, the rest of the block, anything (ignored)
io::Expected<Loaded> load_song_file(const std::string& path) {
    Loaded song;
    // For the song file out/spc/05 the records are looked for in out/spc/05.instrument and
    // out/spc/05.drum. The names are set first because the record_beside calls below take them
    // from here.
    song.origin = {path, 0, path + ".instrument", 0, path + ".drum", 0};
    // The block is read before the records, so when several files are unusable the song file is
    // the one reported.
    auto block = read_song_block(path);
    if (!block) return block.refusal();
    song.block = std::move(*block);
    auto instrument =
        record_beside<formats::kInstrumentRecordSize>(song.origin.instrument_file, "instrument");
    if (!instrument) return instrument.refusal();
    song.instrument = *instrument;
    auto drum = record_beside<formats::kDrumRecordSize>(song.origin.drum_file, "drum set");
    if (!drum) return drum.refusal();
    song.drum = *drum;
    return song;
}

// Reads `size` bytes at `offset` of the image, or says what lies past its end.
io::Expected<void> read_at(io::File& rom, std::int64_t image_size, std::int64_t offset,
                           std::size_t size, std::vector<std::uint8_t>& bytes, const char* what,
                           const Settings& s) {
    // The sum is made in 64 bits, so offset and size cannot wrap around as 32-bit values might.
    // Ending exactly at the image's end is allowed: in an image of 1000 bytes, 2 bytes at offset
    // 998 pass and 3 are refused. The check precedes the resize and the seek.
    if (offset + std::int64_t(size) > image_size)
        return refused(
            io::Cause::bad_input,
            io::format("\nThe %s of song %d at offset 0x%llX (%zu bytes) lies past the end of "
                       "the ROM image '%s' (%lld bytes).\n",
                       what, s.spc_index, static_cast<unsigned long long>(offset), size,
                       s.rom_file->c_str(), static_cast<long long>(image_size)));
    // The vector's size is what tells the read how many bytes to fetch. Its earlier content is
    // overwritten, which lets callers use one buffer for several reads.
    bytes.resize(size);
    // A short read counts as a failure too, so a caller that sees success has all `size` bytes.
    if (rom.seek(offset) && rom.read(bytes) == size) return {};
    return io::refusal(io::Cause::unreadable,
                       io::format("\nUnable to read the ROM image '%s'!\n", s.rom_file->c_str()),
                       *s.rom_file, rom.error());
}

io::Expected<void> load_rom_records(io::File& rom, std::int64_t image_size, const Settings& s,
                                    Loaded& song) {
    // Shared by both reads below; to_record copies the first record out before the second read
    // overwrites it.
    std::vector<std::uint8_t> bytes;
    std::int64_t at = formats::instrument_record_offset(s.instrument_table_offset, s.spc_index);
    auto read =
        read_at(rom, image_size, at, formats::kInstrumentRecordSize, bytes, "instrument record", s);
    if (!read) return read;
    // Never empty here, since a successful read_at leaves exactly the record's size in the buffer.
    song.instrument = to_record<formats::kInstrumentRecordSize>(bytes);
    song.origin.instrument_offset = at;
    // No drum set table is a success: the drum record stays empty and its origin offset stays 0.
    if (s.drum_table_offset < 0) return {};
    at = formats::drum_record_offset(s.drum_table_offset, s.spc_index);
    read = read_at(rom, image_size, at, formats::kDrumRecordSize, bytes, "drum set record", s);
    if (!read) return read;
    song.drum = to_record<formats::kDrumRecordSize>(bytes);
    song.origin.drum_offset = at;
    return {};
}

// In an image of the game layout a song beyond the count, or one whose entry is 0, has no
// block: say so rather than decompile whatever lies at the offset the entry gives.
io::Expected<void> empty_slot(io::File& rom, const Settings& s) {
    auto reader = io::ImageReader::of(rom);
    auto map = reader ? formats::map_image(*reader) : std::nullopt;
    // Without a map of the image or a song count there is nothing to judge the index by. Success
    // then means only that no objection was found, and the block is read as usual.
    if (!map || !map->song_count) return {};
    // Indexes start at 0, so with 10 songs the last is 9. Index 10 is refused and printed in
    // hexadecimal as song 0A, while the count is printed in decimal. The range is checked before
    // the map is asked for the entry.
    if (s.spc_index >= *map->song_count)
        return refused(io::Cause::bad_input,
                       io::format("\nsong %02X is not in the image: it has %d songs\n",
                                  unsigned(s.spc_index), *map->song_count));
    if (map->song(s.spc_index) == nullptr)
        return refused(io::Cause::bad_input,
                       io::format("\nsong %02X's pointer is 0\n", unsigned(s.spc_index)));
    return {};
}

// The block the pointer entry leads to (read back with the HiROM rule), its length from its
// first word.
io::Expected<void> read_rom_block(io::File& rom, std::int64_t image_size, const Settings& s,
                                  Loaded& song) {
    std::vector<std::uint8_t> bytes;
    // Four steps depend on each other: the index gives the pointer entry, the entry gives the
    // block's offset, the word there gives the length, and the length bounds the final read. Each
    // read is checked before its bytes are used.
    std::int64_t entry = formats::pointer_entry_offset(s.spc_table_offset, s.spc_index);
    auto read = read_at(rom, image_size, entry, formats::kPointerSize, bytes, "SPC pointer", s);
    if (!read) return read;
    std::int64_t offset = formats::file_offset_from_pointer(formats::load_u24le(bytes.data()));
    read = read_at(rom, image_size, offset, kLengthWordSize, bytes, "block length", s);
    if (!read) return read;
    // Starts again at the same offset, not after the length word, so the word becomes part of
    // song.block just as it does for a song file. A word of 0x0200 reads 512 bytes, the first two
    // being the word itself.
    read = read_at(rom, image_size, offset, formats::load_u16le(bytes.data()), song.block,
                   "SPC data block", s);
    // Set even when the last read failed; the caller then returns the refusal and drops the song.
    song.origin.block_offset = offset;
    return read;
}

// Needs s.rom_file and the offsets and index that validate has checked; the path is dereferenced
// without a test.
io::Expected<Loaded> load_rom_song(const Settings& s) {
    Loaded song;
    const std::string& path = *s.rom_file;
    // Block and records come from one image, so all three names are the same and just the offsets
    // differ. The two functions called below fill those in.
    song.origin = {path, 0, path, 0, path, 0};
    io::File rom = io::File::open_without_waiting(path);
    // A file that could not be opened skips this test and is caught by the missing size below. A
    // directory did open, so the system has left no error, and EISDIR is supplied by hand to give
    // its reason.
    if (rom && !rom.is_regular())
        return io::refusal(io::Cause::bad_input,
                           io::format("\nROM file '%s' is not a regular file!\n", path.c_str()),
                           rom.is_directory() ? path : "", rom.is_directory() ? EISDIR : 0);
    // No size stands for both a failed open and a failed size query, so one message serves for
    // both.
    auto image_size = rom ? rom.size() : std::nullopt;
    if (!image_size)
        return io::refusal(io::Cause::unreadable,
                           io::format("\nUnable to open rom file '%s'!\n", path.c_str()), path,
                           rom.error());
    // Comes before the block is read: a pointer entry that is 0 or beyond the song count would
    // otherwise be followed like a real one.
    if (uses_game_layout(s)) {
        if (auto slot = empty_slot(rom, s); !slot) return slot.refusal();
    }
    if (auto read = read_rom_block(rom, *image_size, s, song); !read) return read.refusal();
    if (auto read = load_rom_records(rom, *image_size, s, song); !read) return read.refusal();
    return song;
}

// The score to standard output, or whole or not at all to the file -o names.
io::Outcome write_score(const std::string& score, const Settings& s, std::ostream& out) {
    if (!s.output) {
        out << score;
        return io::kSuccess;
    }
    // A view of the score's own characters as bytes, without a copy; the score must outlive the
    // call that writes it.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(score.data()), score.size());
    io::OutputResult written = io::replace_file(*s.output, bytes);
    if (written) return io::kSuccess;
    return io::refusal(io::Cause::unwritable,
                       io::format("\nUnable to write output file '%s'!\n", s.output->c_str()),
                       *s.output, written.failure->error);
}

io::Outcome decompile_steps(Settings& s, const io::CommandLine& line, std::ostream& out,
                            std::ostream& err) {
    if (auto read = take_operands(line, s, err); !read) return read.refusal();
    if (auto settled = settle_game_layout(s); !settled) return settled.refusal();
    if (auto valid = validate(s); !valid) return valid.refusal();
    auto song = s.song_file ? load_song_file(*s.song_file) : load_rom_song(s);
    if (!song) return song.refusal();
    Result result =
        decompile({song->block, song->instrument, song->drum}, song->origin, Options{s.annotate});
    if (!result.score) return *result.refusal;
    return write_score(*result.score, s, out);
}

// The run once the command line holds neither a request nor a fault. Standard output carries
// a score and nothing else: `scorescribe bad.spc > song05.mml` must not leave a "score" that
// holds the reason it was refused.
io::Outcome decompile_run(Settings& s, const io::CommandLine& line, std::ostream& out,
                          std::ostream& err) {
    io::Outcome outcome = decompile_steps(s, line, out, err);
    if (outcome) return outcome;
    io::Refusal refusal = outcome.refusal();
    refusal.stream = io::Stream::err;
    return refusal;
}

} // namespace

const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc{"scorescribe",
                                    "turn a song's SPC data block back into an MML score",
                                    kHelpUsage,
                                    kHelpDescription,
                                    io::docs_of(kOptions),
                                    kHelpEpilogue,
                                    36,
                                    true,
                                    Complete::file,
                                    kManFiles};
    return doc;
}

// Every option at most once; without any argument, the help.
const io::Program& program() {
    static const io::Program p{program_doc,
                               {{io::Operands::hyphen_unknown, io::Repeats::refused}},
                               io::with_settings<Settings>(kOptions, decompile_run)};
    return p;
}

// Leaves the printing of a refusal and the choice of exit status to io::report, so outcome can
// return at the first failure without printing the refusal itself.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "scorescribe", out, err);
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::run_program(program(), args, out, err);
}

} // namespace scorescribe
