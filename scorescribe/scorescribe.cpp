// The command line, the reading of a song file (with its records beside it) or of a song in
// a ROM image, and the score's way out. Every failure prints one message and writes nothing.
#include "scorescribe/scorescribe.h"

#include "scorescribe/decompile.h"

#include "formats/bytes.h"
#include "formats/image_map.h"
#include "io/cli.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/file_io.h"
#include "io/option_table.h"
#include "io/output_file.h"
#include "io/text_format.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

namespace scorescribe {

namespace {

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

using io::Complete;
const io::OptionDoc kOptionDocs[] = {
    {"", "", "SONG_FILE", Complete::file,
     "a block as scorewright -f writes it or as\nromsifter dumps it; its .instrument and\n.drum "
     "files beside it give #WAVE and #DRUM"},
    {"-r", "--rom_file", "PATH", Complete::rom, "the ROM image to read song -i from"},
    {"-S", "--spc_table_offset", "N", Complete::none, "file offset of the SPC pointer table"},
    {"-I", "--instrument_table_offset", "N", Complete::none, "file offset of the instrument table"},
    {"-d", "--drum_table_offset", "N", Complete::none,
     "file offset of the drum set table (optional)"},
    {"-L", "--game-layout", "", Complete::none,
     "-S, -I and -d of the game layout; with them\na song the image does not count is named"},
    {"-i", "--spc_index", "N", Complete::none, "the song number, 0 to 255"},
    {"-o", "--output", "PATH", Complete::score,
     "write the score there, whole or not at all,\ninstead of to standard output"},
    {"", "--annotate", "", Complete::none,
     "comment each line with its block position\nand the channel's ticks so far"},
    {"", "--quiet", "", Complete::none, "no progress (scorescribe prints none)"},
    {"-h", "--help", "", Complete::none, "print this help and exit"},
    {"", "--version", "", Complete::none, "print the version and exit"},
};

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

struct OptionSpec {
    std::string_view short_name;
    std::string_view long_name;
    std::optional<std::string> Settings::*path; // a path option, or
    std::int32_t Settings::*number;             // a number option
    const char* missing;
};

constexpr OptionSpec kOptions[] = {
    {"-r", "--rom_file", &Settings::rom_file, nullptr, "\nMissing rom file after '%s'.\n"},
    {"-S", "--spc_table_offset", nullptr, &Settings::spc_table_offset,
     "\nMissing SPC table offset after '%s'.\n"},
    {"-I", "--instrument_table_offset", nullptr, &Settings::instrument_table_offset,
     "\nMissing instrument table offset after '%s'.\n"},
    {"-d", "--drum_table_offset", nullptr, &Settings::drum_table_offset,
     "\nMissing drum set table offset after '%s'.\n"},
    {"-i", "--spc_index", nullptr, &Settings::spc_index, "\nMissing SPC index after '%s'.\n"},
    {"-o", "--output", &Settings::output, nullptr, "\nMissing output file after '%s'.\n"},
};

const OptionSpec* find_option(std::string_view arg) {
    for (const auto& option : kOptions)
        if (arg == option.short_name || arg == option.long_name) return &option;
    return nullptr;
}

// One argument that is no value option; false after printing why it is refused.
bool read_word(const std::string& arg, Settings& s, std::ostream& out) {
    if (arg == "--quiet") return true; // there is no progress to silence
    if (arg == "--annotate" || arg == "-L" || arg == "--game-layout") {
        (arg == "--annotate" ? s.annotate : s.game_layout) = true;
        return true;
    }
    if (arg.empty() || arg[0] == '-') {
        out << io::format("\nUnknown option: '%s'.\n", arg.c_str());
        return false;
    }
    if (s.song_file) {
        out << io::format("\nOnly one song file can be given; '%s' is a second one.\n",
                          arg.c_str());
        return false;
    }
    s.song_file = arg;
    return true;
}

bool read_options(std::span<const std::string> args, Settings& s, std::ostream& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* option = find_option(args[i]);
        if (option == nullptr) {
            if (!read_word(args[i], s, out)) return false;
            continue;
        }
        if (i + 1 == args.size()) {
            out << io::format(option->missing, args[i].c_str());
            return false;
        }
        const std::string& value = args[++i];
        if (option->path != nullptr) {
            s.*(option->path) = value;
        } else if (auto number = io::option_number(value)) {
            s.*(option->number) = option->number == &Settings::spc_index
                                      ? std::int32_t(std::uint32_t(*number) & kIndexMask)
                                      : *number;
        } else {
            out << io::format("\nInvalid number '%s' after '%s'.\n", value.c_str(),
                              args[i - 1].c_str());
            return false;
        }
    }
    return true;
}

// -L fills in the table offsets not given; one given otherwise than the layout has it is
// refused rather than read from the wrong table.
bool settle_game_layout(Settings& s, std::ostream& out) {
    if (!s.game_layout) return true;
    auto mismatch = formats::settle_game_layout(s.spc_table_offset, s.instrument_table_offset,
                                                s.drum_table_offset);
    if (!mismatch) return true;
    out << io::format("\nThe game layout (-L) has this table at 0x%llX, not at 0x%X (%s).\n",
                      static_cast<unsigned long long>(mismatch->layout), unsigned(mismatch->given),
                      mismatch->option);
    return false;
}

bool uses_game_layout(const Settings& s) {
    return formats::is_game_layout(s.spc_table_offset, s.instrument_table_offset,
                                   s.drum_table_offset);
}

// The two modes exclude each other; ROM mode needs its table offsets and index.
bool validate(const Settings& s, std::ostream& out) {
    bool rom_values = s.spc_table_offset >= 0 || s.instrument_table_offset >= 0 ||
                      s.drum_table_offset >= 0 || s.spc_index >= 0 || s.game_layout;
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
    if (why != nullptr) out << why;
    return why == nullptr;
}

// ---- Reading the song -------------------------------------------------------------------

struct Loaded {
    std::vector<std::uint8_t> block;
    std::optional<InstrumentRecord> instrument;
    std::optional<DrumRecord> drum;
    Origin origin;
    std::optional<Refusal> refusal;
    std::string failed_path; // the file behind the refusal, and the system's reason
    int error = 0;
    void explain(const std::string& path, int why) {
        failed_path = path;
        error = why;
    }
};

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> to_record(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != N) return std::nullopt;
    std::array<std::uint8_t, N> record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

// A record file beside the song file, when there is one; the refusal when it is unusable. One
// byte more than a record is read, which tells a longer file from a record.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> record_beside(const std::string& path, const char* what,
                                                         std::optional<Refusal>& refusal,
                                                         int& reason) {
    io::SmallFile file = io::read_small_file(path, N + 1);
    switch (file.status) {
    case io::SmallFileStatus::absent:
        return std::nullopt;
    case io::SmallFileStatus::not_regular:
        refusal =
            Refusal{io::format("\nThe %s file '%s' is not a regular file!\n", what, path.c_str())};
        return std::nullopt;
    case io::SmallFileStatus::unreadable:
        reason = errno;
        refusal = Refusal{io::format("\nUnable to read the %s file '%s'!\n", what, path.c_str())};
        return std::nullopt;
    case io::SmallFileStatus::ok:
        break;
    }
    auto record = to_record<N>(file.bytes);
    if (!record)
        refusal = Refusal{
            io::format("\nThe %s file '%s' is %lld bytes long, not the %zu bytes of one record.\n",
                       what, path.c_str(), static_cast<long long>(file.size), N)};
    return record;
}

// song file: length word L, the rest of the block, anything (ignored)
Loaded load_song_file(const std::string& path) {
    Loaded song;
    song.origin = {path, 0, path + ".instrument", 0, path + ".drum", 0};
    io::File file = io::File::open(path, "rb");
    auto bytes = file ? file.read_rest(formats::kMaxBlockLength) : std::nullopt;
    if (!bytes) {
        song.explain(path, errno);
        song.refusal = Refusal{io::format("\nUnable to read song file '%s'!\n", path.c_str())};
        return song;
    }
    if (bytes->size() < kLengthWordSize) {
        song.refusal =
            Refusal{io::format("\nThe song file '%s' is %zu bytes long, too short for the "
                               "block length in its first two bytes.\n",
                               path.c_str(), bytes->size())};
        return song;
    }
    std::size_t length = formats::load_u16le(bytes->data());
    if (bytes->size() < length) {
        song.refusal =
            Refusal{io::format("\nThe song file '%s' is %zu bytes long, shorter than the "
                               "%zu-byte block its first word gives.\n",
                               path.c_str(), bytes->size(), length)};
        return song;
    }
    bytes->resize(length);
    song.block = std::move(*bytes);
    int reason = 0;
    song.instrument = record_beside<formats::kInstrumentRecordSize>(
        song.origin.instrument_file, "instrument", song.refusal, reason);
    if (reason != 0) song.explain(song.origin.instrument_file, reason);
    if (!song.refusal)
        song.drum = record_beside<formats::kDrumRecordSize>(song.origin.drum_file, "drum set",
                                                            song.refusal, reason);
    if (reason != 0 && song.failed_path.empty()) song.explain(song.origin.drum_file, reason);
    return song;
}

// Reads `size` bytes at `offset` of the image, or says what lies past its end.
bool read_at(io::File& rom, std::int64_t image_size, std::int64_t offset, std::size_t size,
             std::vector<std::uint8_t>& bytes, const char* what, const Settings& s,
             std::optional<Refusal>& refusal) {
    if (offset + std::int64_t(size) > image_size) {
        refusal = Refusal{
            io::format("\nThe %s of song %d at offset 0x%llX (%zu bytes) lies past the end of "
                       "the ROM image '%s' (%lld bytes).\n",
                       what, s.spc_index, static_cast<unsigned long long>(offset), size,
                       s.rom_file->c_str(), static_cast<long long>(image_size))};
        return false;
    }
    bytes.resize(size);
    if (rom.seek(offset) && rom.read(bytes) == size) return true;
    refusal = Refusal{io::format("\nUnable to read the ROM image '%s'!\n", s.rom_file->c_str())};
    return false;
}

bool load_rom_records(io::File& rom, std::int64_t image_size, const Settings& s, Loaded& song) {
    std::vector<std::uint8_t> bytes;
    std::int64_t at = formats::instrument_record_offset(s.instrument_table_offset, s.spc_index);
    if (!read_at(rom, image_size, at, formats::kInstrumentRecordSize, bytes, "instrument record", s,
                 song.refusal))
        return false;
    song.instrument = to_record<formats::kInstrumentRecordSize>(bytes);
    song.origin.instrument_offset = at;
    if (s.drum_table_offset < 0) return true;
    at = formats::drum_record_offset(s.drum_table_offset, s.spc_index);
    if (!read_at(rom, image_size, at, formats::kDrumRecordSize, bytes, "drum set record", s,
                 song.refusal))
        return false;
    song.drum = to_record<formats::kDrumRecordSize>(bytes);
    song.origin.drum_offset = at;
    return true;
}

// In an image of the game layout a song beyond the count, or one whose entry is 0, has no
// block: say so rather than decompile whatever lies at the offset the entry gives.
std::optional<Refusal> empty_slot(io::File& rom, const Settings& s) {
    auto reader = io::ImageReader::of(rom);
    auto map = reader ? formats::map_image(*reader) : std::nullopt;
    if (!map || !map->song_count) return std::nullopt;
    if (s.spc_index >= *map->song_count)
        return Refusal{io::format("\nsong %02X is not in the image: it has %d songs\n",
                                  unsigned(s.spc_index), *map->song_count)};
    if (map->song(s.spc_index) == nullptr)
        return Refusal{io::format("\nsong %02X's pointer is 0\n", unsigned(s.spc_index))};
    return std::nullopt;
}

// The pointer entry read back with the HiROM rule, the block's length from its first word.
Loaded load_rom_song(const Settings& s) {
    Loaded song;
    const std::string& path = *s.rom_file;
    song.origin = {path, 0, path, 0, path, 0};
    io::File rom = io::File::open(path, "rb");
    auto image_size = rom ? rom.size() : std::nullopt;
    if (!image_size) {
        song.explain(path, errno);
        song.refusal = Refusal{io::format("\nUnable to open rom file '%s'!\n", path.c_str())};
        return song;
    }
    if (uses_game_layout(s)) {
        song.refusal = empty_slot(rom, s);
        if (song.refusal) return song;
    }
    std::vector<std::uint8_t> bytes;
    std::int64_t entry = formats::pointer_entry_offset(s.spc_table_offset, s.spc_index);
    if (!read_at(rom, *image_size, entry, formats::kPointerSize, bytes, "SPC pointer", s,
                 song.refusal))
        return song;
    std::int64_t offset = formats::file_offset_from_pointer(formats::load_u24le(bytes.data()));
    if (!read_at(rom, *image_size, offset, kLengthWordSize, bytes, "block length", s,
                 song.refusal) ||
        !read_at(rom, *image_size, offset, formats::load_u16le(bytes.data()), song.block,
                 "SPC data block", s, song.refusal))
        return song;
    song.origin.block_offset = offset;
    load_rom_records(rom, *image_size, s, song);
    return song;
}

} // namespace

const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc{"scorescribe",
                                    "turn a song's SPC data block back into an MML score",
                                    kHelpUsage,
                                    kHelpDescription,
                                    {std::begin(kOptionDocs), std::end(kOptionDocs)},
                                    kHelpEpilogue,
                                    36,
                                    true,
                                    Complete::file};
    return doc;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    io::InfoRequest info = args.empty() ? io::InfoRequest::help : io::InfoRequest::none;
    for (const auto& arg : args)
        if (info == io::InfoRequest::none) info = io::info_request(arg);
    if (auto text = io::info_text(info, "scorescribe", io::help_text(program_doc()))) {
        out << *text;
        return io::kSuccess;
    }
    Settings s;
    if (!read_options(args, s, out) || !settle_game_layout(s, out) || !validate(s, out))
        return io::kFatal;
    Loaded song = s.song_file ? load_song_file(*s.song_file) : load_rom_song(s);
    if (song.refusal) {
        out << *song.refusal;
        if (!song.failed_path.empty())
            io::explain_failure(err, "scorescribe", song.failed_path, song.error);
        return io::kFatal;
    }
    Result result =
        decompile({song.block, song.instrument, song.drum}, song.origin, Options{s.annotate});
    if (!result.score) {
        out << *result.refusal;
        return io::kFatal;
    }
    if (!s.output) {
        out << *result.score;
        return io::kSuccess;
    }
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(result.score->data()),
                           result.score->size());
    io::OutputResult written = io::replace_file(*s.output, bytes);
    if (written) return io::kSuccess;
    out << io::format("\nUnable to write output file '%s'!\n", s.output->c_str());
    io::explain_failure(err, "scorescribe", *s.output, written.failure->error);
    return io::kFatal;
}

} // namespace scorescribe
