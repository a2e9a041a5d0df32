/*
 * Turns a parsed command line into Settings or a Refusal. One table of options serves twice: its
 * rows bind options to setters that fill a Reading, and the same rows supply the program's help
 * document. Setters return nothing, so what they cannot settle, such as a malformed --free value,
 * is noted in the Reading and judged after all the options have been stored. No image or sample is
 * opened here: which offset `same` or `auto` means, and which words come from side files, stays
 * open in the Settings.
 */
#include "samplewright/options.h"

#include "sample_rules/placement.h"

#include "formats/song_table_options.h"

#include "io/cli.h"
#include "io/command_line.h"
#include "io/common_options.h"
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

// Signed and wider than a word, to serve as the upper bound of a number option; set_word relies on
// it when it narrows the value to 16 bits.
constexpr std::int32_t kLargestWord = 0xFFFF;

// For refusals about the command line as a whole; the sample number has a fault of its own and
// does not go through here.
Refusal refuse(std::string message) {
    return {Fault::command_line, std::move(message)};
}

// What the command line holds before its values are checked against each other.
struct Reading {
    Settings s;
    // Kept apart from the settings because a value there cannot tell whether it was given: an
    // empty offset, for one, is also what -o same leaves.
    bool have_rom = false, have_number = false, have_offset = false, have_file = false;
    std::optional<std::string> bad_free; // the first --free value that is no range
};

void set_rom(Reading& r, const io::GivenOption& given) {
    r.s.rom_file = given.value;
    r.have_rom = true;
}

// As typed, the number names the sample in messages: 4294967295 is no sample -1.
void set_number(Reading& r, const io::GivenOption& given) {
    // The number is present because the option's row is of the number kind and offers no word
    // choices, unlike -o.
    r.s.number = *given.number;
    r.s.number_typed = given.value;
    r.have_number = true;
}

// A file offset, or same or auto: the place is settled from the image's map.
void set_offset(Reading& r, const io::GivenOption& given) {
    // Cleared first, so that a second call with `same` does not keep the offset of an earlier one.
    r.s.offset.reset();
    if (given.number) r.s.offset = static_cast<std::uint32_t>(*given.number);
    r.s.offset_typed = {given.typed, given.value};
    // Three outcomes: 0x7A000 sets the offset with auto off, `same` leaves no offset with auto
    // off, `auto` leaves no offset with auto on. It is assigned either way, so an earlier `auto`
    // does not linger.
    r.s.auto_offset = !given.number && given.value == "auto";
    r.have_offset = true;
}

// Ranges add up in the order given. A value that does not parse is left out of the list and
// remembered, and later bad ones do not replace it, so the message names the first.
void add_free(Reading& r, const io::GivenOption& given) {
    if (auto range = formats::parse_free_range(given.value))
        r.s.free.push_back(*range);
    else if (!r.bad_free)
        r.bad_free = given.value;
}

// --loop, --pitch and --adsr: the word their row names.
template <WordKind Kind> void set_word(Reading& r, const io::GivenOption& given) {
    // Kind is fixed at compile time, giving each word option its own plain function to put in the
    // table.
    const WordEntry& row = sample_rules::word_entry(Kind);
    // The slot filled here is what keeps read_words_beside from looking at the side file. The
    // origin is the option's name from the row, so messages say "from --loop".
    r.s.words[std::size_t(Kind)] = Word{std::uint16_t(*given.number),
                                        sample_rules::WordSource::option, std::string(row.option)};
}

// A member of the settings, bound as io::to binds one; the reading around them keeps what
// the checks need besides.
template <auto Member> void setting(Reading& r, const io::GivenOption& given) {
    io::to<Member>(r.s, given);
}

// A word of the sample's table entries, 0 to 0xFFFF.
constexpr io::OptionDoc word_option(std::string_view name, std::string_view value,
                                    std::string_view help) {
    // Sets both the bounds and the number kind, so the rows of the three words cannot differ in
    // what they accept; each row adds its name, its value's name and its help.
    return {.long_name = name,
            .value = value,
            .help = help,
            .kind = ValueKind::number,
            .min = 0,
            .max = kLargestWord};
}

// Each row pairs an option's description with the setter that stores it. The sample file and the
// quiet, help and version rows name no setter: the file is taken from the operands in settings_of.
// A new option that stores something needs its setter here, and its help text then reaches the
// program's document through docs_of.
const io::OptionRow<Reading> kOptions[] = {
    {{.value = "SAMPLE.brr",
      .complete = Complete::brr,
      .help = "the BRR sample file to put into the image"}},
    {formats::kRomFileOption, set_rom},
    {{.short_name = "-s",
      .long_name = "--sample",
      .value = "N",
      .help = "the sample number, 1 to 62 (romsifter's out/sample/NN,\nNN in "
              "hexadecimal: 0x3E is the last)",
      .kind = ValueKind::number,
      .range = "from 1 to 62 (0x01 to 0x3E)"},
     set_number},
    {{.short_name = "-o",
      .long_name = "--offset",
      .value = "N",
      .complete = Complete::choices,
      .help = "file offset for the sample, 0x1 to 0x3FFFFF; 'same' puts\nit where "
              "sample N is now, if it fits there; 'auto' keeps\nit there while it fits, "
              "else puts it into --free space",
      .choices = "same auto",
      .kind = ValueKind::number,
      .range = "from 0x1 to 0x3FFFFF"},
     set_offset},
    {formats::kFreeOption, add_free},
    {word_option("--loop", "BYTES",
                 "loop point: the byte offset of the loop block from the\nfirst block, as "
                 "blockpress --loop prints it"),
     set_word<WordKind::loop>},
    {{.long_name = "--loop-header",
      .help = "SAMPLE.brr is in the loop-header form: its first word is\nthe loop "
              "point in bytes, the loop word written, not its\nlength"},
     setting<&Settings::loop_header>},
    {word_option("--pitch", "WORD", "pitch correction word"), set_word<WordKind::pitch>},
    {word_option("--adsr", "WORD",
                 "ADSR word: low byte ADSR1 (bit 7 on, decay,\nattack), high byte ADSR2 (sustain "
                 "level and rate)"),
     set_word<WordKind::adsr>},
    {io::verbose_option("report what was written where and where each\nword came from"),
     setting<&Settings::verbose>},
    {io::dry_run_option("make every check and report as -v does, but write nothing"),
     setting<&Settings::dry_run>},
    {{.long_name = "--force",
      .help = "write even over songs, samples or tables of the image,\nand name each "
              "one overwritten"},
     setting<&Settings::force>},
    {io::wait_option(), setting<&Settings::wait>},
    {io::quiet_option("no progress messages (samplewright prints none)")},
    {io::help_option()},
    {io::version_option()},
};

// The order decides which message the user sees when several things are wrong: missing parts come
// first, then --free, then options that clash, and the sample number last.
std::optional<Refusal> check_complete(const Reading& r) {
    if (!r.have_rom) return refuse("\nNo ROM image given: -r ROM.\n");
    if (!r.have_number) return refuse("\nNo sample number given: -s N (1 to 62).\n");
    if (!r.have_offset) return refuse("\nNo offset given: -o OFFSET, or -o same.\n");
    if (!r.have_file) return refuse("\nNo sample file given.\n");
    // Must come before the test on the list below: a lone bad --free value leaves the list empty,
    // so that test would let it through.
    if (r.bad_free)
        return refuse(io::format("\n--free takes FIRST-LAST, two file offsets with FIRST <= "
                                 "LAST (0xE0000-0xEFFFF); '%s' is not one.\n",
                                 r.bad_free->c_str()));
    // Ranges given with a fixed offset or `same` would have no effect, so they are refused rather
    // than ignored.
    if (!r.s.free.empty() && !r.s.auto_offset)
        return refuse("\n--free declares the space -o auto may use; give -o auto with it.\n");
    // Concerns only a loop word typed as an option; a .loop file beside the sample is not looked
    // at here.
    if (r.s.loop_header && r.s.words[std::size_t(WordKind::loop)])
        return refuse("\n--loop and --loop-header both give the loop word; give one of them.\n");
    // The bounds are constants while the 1 to 62 in the messages and help is plain text, so a
    // change of one needs the other. 0 and 63 are refused, 1 and 62 pass.
    if (r.s.number < sample_rules::kFirstSample || r.s.number > sample_rules::kLastSample)
        return Refusal{
            // Carries its own fault, so a caller can tell a wrong sample number from a malformed
            // command line.
            Fault::sample_number,
            io::format("\nThere is no sample %s: the image's samples are 1 to 62 (0x01 to "
                       "0x3E).\n",
                       r.s.number_typed.c_str())};
    return std::nullopt;
}

} // namespace

const io::ProgramDoc& program_doc() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const io::ProgramDoc doc{"samplewright",
                                    "put a BRR sample into a SNES ROM image",
                                    kHelpUsage,
                                    kHelpDescription,
                                    io::docs_of(kOptions),
                                    kHelpEpilogue,
                                    23,
                                    false,
                                    Complete::brr,
                                    kManFiles};
    return doc;
}

// Options are stored first, then the operand, then the whole is checked; a refusal at any point
// means that no Settings are returned.
std::variant<Settings, Refusal> settings_of(const io::CommandLine& line) {
    Reading r;
    io::set_options(line, kOptions, r);
    // Tested before the other checks, so a surplus file is reported even when a required option is
    // missing too. The message names the second operand, however many follow.
    if (line.operands.size() > 1)
        return refuse(io::format("\nOnly one sample file can be given; '%s' is a second one.\n",
                                 line.operands[1].c_str()));
    if (!line.operands.empty()) {
        r.s.sample_file = line.operands[0];
        r.have_file = true;
    }
    if (auto refusal = check_complete(r)) return *refusal;
    // A dry run turns the report on, so later code can test `verbose` alone to decide whether to
    // report.
    r.s.verbose = r.s.verbose || r.s.dry_run;
    // Only the settings leave; the flags and the bad --free value have served their purpose by
    // now.
    return r.s;
}

} // namespace samplewright
