#include "samplewright/options.h"

#include "sample_rules/placement.h"

#include "io/cli.h"
#include "io/command_line.h"
#include "io/option_table.h"
#include "io/text_format.h"

#include <string_view>

namespace samplewright {

namespace {

constexpr std::string_view kHelpUsage =
    "Usage: samplewright -r ROM -s N -o OFFSET|same SAMPLE.brr [--loop BYTES]\n"
    "                    [--loop-header] [--pitch WORD] [--adsr WORD] [-v | -n]\n"
    "                    [--force]\n"
    "       samplewright -r ROM -s N -o auto --free FIRST-LAST... SAMPLE.brr ...\n";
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
    "through an advisory lock (flock) on it. Back up your ROM image first.\n"
    "A run waits at most --wait SECONDS (60) for another run's lock, then refuses, naming\n"
    "the locked file; a lock that cannot be taken refuses the run. Exit status 3: the files\n"
    "were replaced, but the report could not be written on standard output (do not run again).\n";

using io::Complete;
using io::ValueKind;

constexpr std::int32_t kLargestWord = 0xFFFF;

Refusal refuse(std::string message) {
    return {Fault::command_line, std::move(message)};
}

// What the command line holds before its values are checked against each other.
struct Reading {
    Settings s;
    bool have_rom = false, have_number = false, have_offset = false, have_file = false;
    std::optional<std::string> bad_free; // the first --free value that is no range
};

using Apply = void (*)(Reading&, const io::GivenOption&);

void set_word(Reading& r, const io::GivenOption& given, std::string_view option) {
    for (const WordEntry& row : sample_rules::kWords)
        if (row.option == option)
            r.s.words[std::size_t(row.kind)] =
                Word{std::uint16_t(*given.number), sample_rules::WordSource::option,
                     std::string(row.option)};
}

// A row of the command line, its --help text, manual page and completion, and where its
// value goes.
struct OptionSpec {
    io::OptionDoc doc;
    Apply apply = nullptr;
};

const OptionSpec kOptions[] = {
    {.doc = {.value = "SAMPLE.brr",
             .complete = Complete::brr,
             .help = "the BRR sample file to put into the image"}},
    {.doc = {.short_name = "-r",
             .long_name = "--rom-file",
             .value = "PATH",
             .complete = Complete::rom,
             .help = "the ROM image, replaced by its updated copy",
             .kind = ValueKind::path,
             .aliases = "--rom_file"},
     .apply =
         [](Reading& r, const io::GivenOption& g) {
             r.s.rom_file = g.value;
             r.have_rom = true;
         }},
    {.doc = {.short_name = "-s",
             .long_name = "--sample",
             .value = "N",
             .help = "the sample number, 1 to 62 (romsifter's out/sample/NN,\nNN in "
                     "hexadecimal: 0x3E is the last)",
             .kind = ValueKind::number,
             .range = "from 1 to 62 (0x01 to 0x3E)"},
     .apply =
         [](Reading& r, const io::GivenOption& g) {
             r.s.number = *g.number;
             r.s.number_typed = g.value;
             r.have_number = true;
         }},
    {.doc = {.short_name = "-o",
             .long_name = "--offset",
             .value = "N",
             .complete = Complete::choices,
             .help = "file offset for the sample, 0x1 to 0x3FFFFF; 'same' puts\nit where "
                     "sample N is now, if it fits there; 'auto' keeps\nit there while it fits, "
                     "else puts it into --free space",
             .choices = "same auto",
             .kind = ValueKind::number,
             .range = "from 0x1 to 0x3FFFFF"},
     .apply =
         [](Reading& r, const io::GivenOption& g) {
             r.s.offset.reset();
             if (g.number) r.s.offset = static_cast<std::uint32_t>(*g.number);
             r.s.auto_offset = !g.number && g.value == "auto";
             r.have_offset = true;
         }},
    {.doc = {.long_name = "--free",
             .value = "FIRST-LAST",
             .help = "free space for -o auto, both ends included\n(0xE0000-0xEFFFF); repeatable",
             .kind = ValueKind::path,
             .repeatable = true},
     .apply =
         [](Reading& r, const io::GivenOption& g) {
             if (auto range = formats::parse_free_range(g.value))
                 r.s.free.push_back(*range);
             else if (!r.bad_free)
                 r.bad_free = g.value;
         }},
    {.doc = {.long_name = "--loop",
             .value = "BYTES",
             .help = "loop point: the byte offset of the loop block from the\nfirst block, as "
                     "blockpress --loop prints it",
             .kind = ValueKind::number,
             .min = 0,
             .max = kLargestWord},
     .apply = [](Reading& r, const io::GivenOption& g) { set_word(r, g, "--loop"); }},
    {.doc = {.long_name = "--loop-header",
             .help = "SAMPLE.brr is in the loop-header form: its first word is\nthe loop "
                     "point in bytes, the loop word written, not its\nlength"},
     .apply = [](Reading& r, const io::GivenOption&) { r.s.loop_header = true; }},
    {.doc = {.long_name = "--pitch",
             .value = "WORD",
             .help = "pitch correction word",
             .kind = ValueKind::number,
             .min = 0,
             .max = kLargestWord},
     .apply = [](Reading& r, const io::GivenOption& g) { set_word(r, g, "--pitch"); }},
    {.doc = {.long_name = "--adsr",
             .value = "WORD",
             .help = "ADSR word",
             .kind = ValueKind::number,
             .min = 0,
             .max = kLargestWord},
     .apply = [](Reading& r, const io::GivenOption& g) { set_word(r, g, "--adsr"); }},
    {.doc = {.short_name = "-v",
             .long_name = "--verbose",
             .help = "report what was written where and where each\nword came from"},
     .apply = [](Reading& r, const io::GivenOption&) { r.s.verbose = true; }},
    {.doc = {.short_name = "-n",
             .long_name = "--dry-run",
             .help = "make every check and report as -v does, but write nothing",
             .aliases = "--dry_run"},
     .apply = [](Reading& r, const io::GivenOption&) { r.s.dry_run = true; }},
    {.doc = {.long_name = "--force",
             .help = "write even over songs, samples or tables of the image,\nand name each "
                     "one overwritten"},
     .apply = [](Reading& r, const io::GivenOption&) { r.s.force = true; }},
    {.doc = {.long_name = "--wait",
             .value = "SECONDS",
             .help = "wait this long for another run's lock (60)",
             .kind = ValueKind::number,
             .min = 0,
             .max = 86400},
     .apply = [](Reading& r, const io::GivenOption& g) { r.s.wait = *g.number; }},
    {.doc = {.long_name = "--quiet", .help = "no progress messages (samplewright prints none)"}},
    {.doc = {.short_name = "-h", .long_name = "--help", .help = "print this help and exit"}},
    {.doc = {.long_name = "--version", .help = "print the version and exit"}},
};

// Unknown options and repeats are refused before anything is read.
io::CommandLine read_words(std::span<const std::string> args) {
    return io::read_command_line(args, program_doc(),
                                 {io::Operands::hyphen_unknown, io::Repeats::refused});
}

Refusal refuse_fault(const io::CommandLineFault& fault) {
    std::string message;
    if (fault.fault == io::Fault::unknown)
        message = io::format("\nUnknown option: '%s'.\n", fault.word.c_str());
    return refuse(message + io::fault_text(fault, program_doc()));
}

std::optional<Refusal> check_complete(const Reading& r) {
    if (!r.have_rom) return refuse("\nNo ROM image given: -r ROM.\n");
    if (!r.have_number) return refuse("\nNo sample number given: -s N (1 to 62).\n");
    if (!r.have_offset) return refuse("\nNo offset given: -o OFFSET, or -o same.\n");
    if (!r.have_file) return refuse("\nNo sample file given.\n");
    if (r.bad_free)
        return refuse(io::format("\n--free takes FIRST-LAST, two file offsets with FIRST <= "
                                 "LAST (0xE0000-0xEFFFF); '%s' is not one.\n",
                                 r.bad_free->c_str()));
    if (!r.s.free.empty() && !r.s.auto_offset)
        return refuse("\n--free declares the space -o auto may use; give -o auto with it.\n");
    if (r.s.loop_header && r.s.words[std::size_t(WordKind::loop)])
        return refuse("\n--loop and --loop-header both give the loop word; give one of them.\n");
    if (r.s.number < sample_rules::kFirstSample || r.s.number > sample_rules::kLastSample)
        return Refusal{
            Fault::sample_number,
            io::format("\nThere is no sample %s: the image's samples are 1 to 62 (0x01 to "
                       "0x3E).\n",
                       r.s.number_typed.c_str())};
    return std::nullopt;
}

} // namespace

std::optional<std::string> info_text(std::span<const std::string> args) {
    io::InfoRequest info = args.empty() ? io::InfoRequest::help : read_words(args).info;
    return io::info_text(info, "samplewright", io::help_text(program_doc()));
}

const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc = [] {
        io::ProgramDoc d{"samplewright",
                         "put a BRR sample into a SNES ROM image",
                         kHelpUsage,
                         kHelpDescription,
                         {},
                         kHelpEpilogue,
                         23,
                         false,
                         Complete::brr,
                         kManFiles};
        for (const OptionSpec& option : kOptions) d.options.push_back(option.doc);
        return d;
    }();
    return doc;
}

std::variant<Settings, Refusal> read_command_line(std::span<const std::string> args) {
    io::CommandLine line = read_words(args);
    if (line.fault) return refuse_fault(*line.fault);
    Reading r;
    if (line.operands.size() > 1)
        return refuse(io::format("\nOnly one sample file can be given; '%s' is a second one.\n",
                                 line.operands[1].c_str()));
    if (!line.operands.empty()) {
        r.s.sample_file = line.operands[0];
        r.have_file = true;
    }
    for (const io::GivenOption& given : line.options)
        if (kOptions[given.row].apply != nullptr) kOptions[given.row].apply(r, given);
    if (auto refusal = check_complete(r)) return *refusal;
    r.s.verbose = r.s.verbose || r.s.dry_run;
    return r.s;
}

} // namespace samplewright
