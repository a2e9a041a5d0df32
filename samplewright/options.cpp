#include "samplewright/options.h"

#include "samplewright/placement.h"

#include "io/cli.h"
#include "io/option_table.h"
#include "io/text_format.h"

#include <string_view>

namespace samplewright {

namespace {

constexpr std::string_view kHelpUsage =
    "Usage: samplewright -r ROM -s N -o OFFSET|same SAMPLE.brr [--loop BYTES]\n"
    "                    [--pitch WORD] [--adsr WORD] [-v | -n] [--force]\n";
constexpr std::string_view kHelpDescription =
    "Puts a BRR sample file into a ROM image as sample N: the file (its length word,\n"
    "then the blocks) at OFFSET, its pointer in the sample pointer table, and its\n"
    "loop, pitch and ADSR words, all in one update of the image.\n"
    "\n";
constexpr std::string_view kHelpEpilogue =
    "A word not given as an option comes from SAMPLE.brr.loop, .pitch or .ADSR beside\n"
    "the file when there is one (romsifter's dump), else the image's word is kept.\n"
    "Numbers are decimal or 0x hexadecimal. Exit status: 0 on success, 255 when the\n"
    "run is refused; the reason goes to standard error and the image is unchanged.\n"
    "\n"
    "Example:\n"
    "  samplewright -r game.rom -s 5 -o same out/sample/05\n"
    "\n"
    "More: README.md, section \"samplewright\".\n";
// The manual's FILES: how the image is kept safe.
constexpr std::string_view kManFiles =
    "SAMPLE.brr and the SAMPLE.brr.loop, .pitch and .ADSR files beside it are only read. The\n"
    "ROM image is never changed in place: a copy with the sample, its pointer and its words\n"
    "applied is written beside it (ROM.part-XXXXXXXX), flushed to the disk and renamed over it,\n"
    "so after any failure, or a killed run, the image is as it was. The copy keeps the image's\n"
    "owner and group, its extended attributes, access control lists and permission bits, but\n"
    "never a set-user-ID or set-group-ID bit or a file capability. An image that belongs to\n"
    "another user or to a group you are not in is refused, and so is an image with more than\n"
    "one hard link. Runs into the same image, of samplewright or scorewright, take turns\n"
    "through an advisory lock (flock) on it. Back up your ROM image first.\n";

using io::Complete;
const io::OptionDoc kOptionDocs[] = {
    {"", "", "SAMPLE.brr", Complete::brr, "the BRR sample file to put into the image"},
    {"-r", "--rom_file", "PATH", Complete::rom, "the ROM image, replaced by its updated copy"},
    {"-s", "--sample", "N", Complete::none,
     "the sample number, 1 to 62 (romsifter's out/sample/NN,\nNN in hexadecimal: 0x3E is the "
     "last)"},
    {"-o", "--offset", "N", Complete::choices,
     "file offset for the sample, 0x1 to 0x3FFFFF; 'same' puts\nit where sample N is now, if "
     "it fits there",
     "same"},
    {"", "--loop", "BYTES", Complete::none,
     "loop point: the byte offset of the loop block from the\nfirst block, as blockpress --loop "
     "prints it"},
    {"", "--pitch", "WORD", Complete::none, "pitch correction word"},
    {"", "--adsr", "WORD", Complete::none, "ADSR word"},
    {"-v", "--verbose", "", Complete::none,
     "report what was written where and where each\nword came from"},
    {"-n", "--dry-run", "", Complete::none,
     "make every check and report as -v does, but write nothing"},
    {"", "--force", "", Complete::none,
     "write even over songs, samples or tables of the image,\nand name each one overwritten"},
    {"", "--quiet", "", Complete::none, "no progress messages (samplewright prints none)"},
    {"-h", "--help", "", Complete::none, "print this help and exit"},
    {"", "--version", "", Complete::none, "print the version and exit"},
};

constexpr std::uint32_t kLargestWord = 0xFFFF;

enum class Takes { path, number, offset, word, flag };

struct OptionRow {
    std::string_view short_name; // empty when there is only the long form
    std::string_view long_name;
    Takes takes;
};

constexpr OptionRow kOptions[] = {
    {"-r", "--rom_file", Takes::path}, {"-s", "--sample", Takes::number},
    {"-o", "--offset", Takes::offset}, {"", "--loop", Takes::word},
    {"", "--pitch", Takes::word},      {"", "--adsr", Takes::word},
    {"-v", "--verbose", Takes::flag},  {"-n", "--dry-run", Takes::flag},
    {"", "--force", Takes::flag},      {"", "--quiet", Takes::flag},
};

const OptionRow* find_option(std::string_view arg) {
    for (const auto& option : kOptions)
        if ((!option.short_name.empty() && arg == option.short_name) || arg == option.long_name)
            return &option;
    return nullptr;
}

Refusal refuse(std::string message) {
    return {Fault::command_line, std::move(message)};
}

// What the command line holds before its values are checked against each other.
struct Reading {
    Settings s;
    bool have_rom = false, have_number = false, have_offset = false, have_file = false;
};

void set_flag(std::string_view name, Settings& s) {
    if (name == "--verbose") s.verbose = true;
    if (name == "--dry-run") s.dry_run = true;
    if (name == "--force") s.force = true;
}

std::optional<Refusal> set_value(const OptionRow& option, const std::string& arg,
                                 const std::string& value, Reading& r) {
    if (option.takes == Takes::path) {
        r.s.rom_file = value;
        r.have_rom = true;
        return std::nullopt;
    }
    if (option.takes == Takes::offset && value == "same") {
        r.s.offset.reset();
        r.have_offset = true;
        return std::nullopt;
    }
    auto number = io::option_number(value);
    if (!number)
        return refuse(
            io::format("\nInvalid number '%s' after '%s'.\n", value.c_str(), arg.c_str()));
    if (option.takes == Takes::number) {
        r.s.number = *number;
        r.have_number = true;
    } else if (option.takes == Takes::offset) {
        r.s.offset = static_cast<std::uint32_t>(*number);
        r.have_offset = true;
    } else {
        if (*number < 0 || std::uint32_t(*number) > kLargestWord)
            return refuse(io::format("\nThe word '%s' after '%s' is not 16 bits wide: 0 to 0xFFFF "
                                     "only.\n",
                                     value.c_str(), arg.c_str()));
        for (const WordEntry& row : kWords)
            if (row.option == option.long_name)
                r.s.words[std::size_t(row.kind)] =
                    Word{std::uint16_t(*number), WordSource::option, std::string(row.option)};
    }
    return std::nullopt;
}

std::optional<Refusal> read_word(const std::string& arg, Reading& r) {
    if (arg.size() > 1 && arg[0] == '-')
        return refuse(io::format("\nUnknown option: '%s'.\n", arg.c_str()));
    if (r.have_file)
        return refuse(io::format("\nOnly one sample file can be given; '%s' is a second one.\n",
                                 arg.c_str()));
    r.s.sample_file = arg;
    r.have_file = true;
    return std::nullopt;
}

std::optional<Refusal> check_complete(const Reading& r) {
    if (!r.have_rom) return refuse("\nNo ROM image given: -r ROM.\n");
    if (!r.have_number) return refuse("\nNo sample number given: -s N (1 to 62).\n");
    if (!r.have_offset) return refuse("\nNo offset given: -o OFFSET, or -o same.\n");
    if (!r.have_file) return refuse("\nNo sample file given.\n");
    if (r.s.number < kFirstSample || r.s.number > kLastSample)
        return Refusal{
            Fault::sample_number,
            io::format("\nThere is no sample %d: the image's samples are 1 to 62 (0x01 to "
                       "0x3E).\n",
                       r.s.number)};
    return std::nullopt;
}

} // namespace

std::optional<std::string> info_text(std::span<const std::string> args) {
    io::InfoRequest info = args.empty() ? io::InfoRequest::help : io::InfoRequest::none;
    for (const auto& arg : args)
        if (info == io::InfoRequest::none) info = io::info_request(arg);
    return io::info_text(info, "samplewright", io::help_text(program_doc()));
}

const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc{"samplewright",
                                    "put a BRR sample into a SNES ROM image",
                                    kHelpUsage,
                                    kHelpDescription,
                                    {std::begin(kOptionDocs), std::end(kOptionDocs)},
                                    kHelpEpilogue,
                                    23,
                                    false,
                                    Complete::brr,
                                    kManFiles};
    return doc;
}

std::variant<Settings, Refusal> read_command_line(std::span<const std::string> args) {
    Reading r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionRow* option = find_option(args[i]);
        std::optional<Refusal> refusal;
        if (option == nullptr) {
            refusal = read_word(args[i], r);
        } else if (option->takes == Takes::flag) {
            set_flag(option->long_name, r.s);
        } else if (i + 1 == args.size()) {
            refusal = refuse(io::format("\nMissing value after '%s'.\n", args[i].c_str()));
        } else {
            refusal = set_value(*option, args[i], args[i + 1], r);
            ++i;
        }
        if (refusal) return *refusal;
    }
    if (auto refusal = check_complete(r)) return *refusal;
    r.s.verbose = r.s.verbose || r.s.dry_run;
    return r.s;
}

} // namespace samplewright
