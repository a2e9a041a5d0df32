// The compile driver: options, the score, then the target (the ROM image or out/spc/) opened,
// checked and written. Nothing reaches it unless the whole score compiled and fits.
#include "scorewright/scorewright.h"

#include "score/diagnostics.h"
#include "score/source_excerpt.h"
#include "scorewright/target.h"

#include "formats/game_layout.h"
#include "formats/song_table_options.h"
#include "io/cli.h"
#include "io/command_line.h"
#include "io/common_options.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/file_io.h"
#include "io/option_table.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/text_format.h"

#include <climits>
#include <new>
#include <string_view>

namespace scorewright {

namespace {

// No real score comes near this; a larger file is refused before it is read.
constexpr std::int64_t kMaxScoreBytes = std::int64_t{64} << 20;

// Kept text (io/text_format.h).
constexpr const char* kUsage =
    "\nWarning: Backup your files before proceeding.\nUsage:\nscorewright [options]\n"
    "Options:-m, --mml_file <path>   Input MML file path.\n"
    "-r, --rom_file <path>   ROM file path.\n"
    "-I, --instrument_table_offset <number>   Instrument table offset in the rom.\n"
    "-d, --drum_table_offset <number>   Drum set table offset in the rom, optional.\n"
    "-S, --spc_table_offset <number>   SPC tale offset in the rom.\n"
    "-o, --spc_offset <number>   Position of the spc data you want to put at.\n"
    "-i, --spc_index <number>   SPC index in the rom.\n"
    "-f, --individual_file  Output as files.\n";

using io::Complete;
using io::OptionRow;
using io::ValueKind;

void set_warnings(Settings& s, const io::GivenOption& given) {
    constexpr std::pair<std::string_view, WarningMode> kModes[] = {
        {"all", WarningMode::all}, {"error", WarningMode::error}, {"none", WarningMode::none}};
    for (const auto& [name, mode] : kModes)
        if (given.value == name) s.diagnostics.warnings = mode;
}

void set_format(Settings& s, const io::GivenOption& given) {
    s.diagnostics.format = given.value == "json" ? DiagnosticFormat::json : DiagnosticFormat::text;
}

void add_free(Settings& s, const io::GivenOption& given) {
    if (auto range = formats::parse_free_range(given.value))
        s.free.push_back(*range);
    else if (!s.bad_free)
        s.bad_free = given.value;
}

// -o same and -o auto: settled from the image's map once it is open.
void set_spc_offset(Settings& s, const io::GivenOption& given) {
    s.same_offset = !given.number && given.value == "same";
    s.auto_offset = !given.number && given.value == "auto";
    s.spc_offset = given.number.value_or(0);
}

// The index keeps its low 8 bits, as typed it names the song in warnings.
void set_spc_index(Settings& s, const io::GivenOption& given) {
    s.spc_index = *given.number & 0xFF;
    s.spc_index_typed = given.value;
}

// The texts for a missing value are kept texts (io/text_format.h).
const OptionRow<Settings> kOptions[] = {
    {{.short_name = "-m",
      .long_name = "--mml-file",
      .value = "PATH",
      .complete = Complete::score,
      .help = "the score to compile",
      .kind = ValueKind::path,
      .aliases = "--mml_file",
      .missing = "\nMissing MML file after '%s'.\n"},
     io::to<&Settings::mml_file>},
    {formats::with_missing(formats::kRomFileOption, "\nMissing rom file after '%s'.\n"),
     io::to<&Settings::rom_file>},
    {formats::with_missing(formats::kInstrumentTableOffsetOption,
                           "\nMissing instrument table offset after '%s'.\n"),
     io::to<&Settings::instrument_table_offset>},
    {formats::with_missing(formats::kDrumTableOffsetOption,
                           "\nMissing drum set table offset after '%s'.\n"),
     io::to<&Settings::drum_table_offset>},
    {formats::with_missing(formats::kSpcTableOffsetOption,
                           "\nMissing SPC table offset after '%s'.\n"),
     io::to<&Settings::spc_table_offset>},
    {{.short_name = "-o",
      .long_name = "--spc-offset",
      .value = "N",
      .complete = Complete::choices,
      .help = "file offset for the song's SPC data block;\nsame: where the song's block "
              "is now;\nauto: there or in --free space",
      .choices = "same auto",
      .kind = ValueKind::number,
      .aliases = "--spc_offset",
      .missing = "\nMissing SPC offset after '%s'.\n"},
     set_spc_offset},
    {formats::with_missing(formats::kSpcIndexOption, "\nMissing SPC indexffset after '%s'.\n"),
     set_spc_index},
    {formats::kFreeOption, add_free},
    {{.short_name = "-f",
      .long_name = "--individual-file",
      .help = "write out/spc/NN, NN.instrument, NN.drum",
      .aliases = "--individual_file"},
     io::to<&Settings::individual_file>},
    {io::verbose_option("report what was written where, or why not"), io::to<&Settings::verbose>},
    {io::dry_run_option("make every check and report, write nothing"), io::to<&Settings::dry_run>},
    {formats::game_layout_option("the game's tables: -S 0x70D18 -I 0x70E11\n-d 0x71871"),
     io::to<&Settings::game_layout>},
    {{.long_name = "--volume",
      .value = "N",
      .help = "volume word of a song appended (-i = count)",
      .kind = ValueKind::number,
      .min = 0,
      .max = 0xFFFF},
     io::to<&Settings::volume>},
    {{.long_name = "--force", .help = "write over another song, sample or table"},
     io::to<&Settings::force>},
    {io::wait_option(), io::to<&Settings::wait>},
    {{.short_name = "-W",
      .value = "error|none",
      .complete = Complete::choices,
      .help = "warnings fail the compile (status 1, nothing\nwritten), or are not shown",
      .choices = "all error none",
      .kind = ValueKind::choice,
      .attached = true},
     set_warnings},
    {{.long_name = "--diagnostics",
      .value = "json",
      .complete = Complete::choices,
      .help = "errors, warnings and notes on standard error\nas JSON, one object a line",
      .choices = "json text",
      .joined = true,
      .kind = ValueKind::choice},
     set_format},
    {io::quiet_option("no progress messages; errors still show"), io::to<&Settings::quiet>},
    {io::help_option()},
    {io::version_option()},
};

constexpr std::string_view kHelpUsage =
    "Usage: scorewright -m SCORE -r ROM -I N -S N -o N -i N [-d N] [-v | -n]\n"
    "       scorewright -m SCORE -r ROM -L -o N|same -i N [--volume N] [--force]\n"
    "       scorewright -f -m SCORE -i N [-v | -n]\n";
constexpr std::string_view kHelpDescription =
    "Compiles an MML score into one song of a ROM image, or into out/spc/ files.\n"
    "\n";
constexpr std::string_view kHelpEpilogue =
    "Without -d no drum set record is written. With -f, out/spc/ must exist and -r,\n"
    "-I, -d, -S and -o are ignored. Numbers are decimal or 0x hexadecimal. Exit\n"
    "status: 0 on success, 1 after a syntax error in the score (or a warning under\n"
    "-W error), 255 after any other failure. Errors and warnings go to standard\n"
    "error as PATH:LINE:COL: error: TEXT. With the game layout's offsets the image's\n"
    "map is checked: nothing of another song, a sample or a table is overwritten\n"
    "without --force, and -i equal to the song count appends a song. Back up your\n"
    "ROM image first.\n"
    "\n"
    "Example:\n"
    "  scorewright -n -m song.mml -r game.rom -I 0x70E11 -d 0x71871 -S 0x70D18 \\\n"
    "      -o 0x80000 -i 3\n"
    "\n"
    "More: docs/score-language.md (the score language) and README.md, installed in\n"
    "share/doc/snes_music_toolkit/.\n";
// The manual's FILES: how the image is kept safe.
constexpr std::string_view kManFiles =
    "The ROM image is never changed in place: a copy with the song applied is written beside\n"
    "it (ROM.part-XXXXXXXX), flushed to the disk and renamed over it, so whatever fails and\n"
    "whenever the process dies, the image is either as it was or fully updated. The copy keeps\n"
    "the image's owner and group, its extended attributes, access control lists and permission\n"
    "bits, but never a set-user-ID or set-group-ID bit or a file capability. An image that\n"
    "belongs to another user or to a group you are not in is refused, and so is an image with\n"
    "more than one hard link; a symbolic link is followed and the file it names replaced. Two\n"
    "runs into the same image take turns through an advisory lock (flock) on it, and a run\n"
    "removes what a killed run left beside it. Back up your ROM image first.\n"
    "\n"
    "With -f the song goes to out/spc/NN, NN.instrument and NN.drum, each written the same way;\n"
    "runs take turns on out/spc/, and a failed run leaves the old set. SCORE is only read.\n"
    "A run waits at most --wait SECONDS (60) for another run's lock, then refuses, naming\n"
    "the locked file; a lock that cannot be taken refuses the run. Exit status 3: the files\n"
    "were replaced, but the report could not be written on standard output (do not run again).\n";

// Checked in this order once the options are read.
struct Requirement {
    bool (*met)(const Settings&);
    const char* message;
    // When a requirement marked so is not met, validate prints a hint about -L before it refuses.
    bool table_offset = false; // one that -L gives
};
// Only the first unmet row is reported, so the order decides which message a command with several
// gaps gets. Numbers count as given from 0 up. With -f the offsets have been set to 0 by
// settle_individual_mode, which leaves the score and the index as the only things that can be
// missing. The drum set table has no row because it is optional.
constexpr Requirement kRequirements[] = {
    {[](const Settings& s) { return s.mml_file.has_value(); }, "\nMML file is not specified!\n"},
    {[](const Settings& s) { return s.individual_file || s.rom_file.has_value(); },
     "\nROM file is not specified!\n"},
    {[](const Settings& s) { return s.spc_table_offset >= 0; },
     "\nSPC table offset is not specified!\n", true},
    {[](const Settings& s) { return s.instrument_table_offset >= 0; },
     "\nInstrument table offset is not specified!\n", true},
    {[](const Settings& s) { return s.spc_offset >= 0; }, "\nSPC offset is not specified!\n"},
    {[](const Settings& s) { return s.spc_index >= 0; }, "\nSPC index is not specified!\n"},
};

// -f writes the song's own files whatever the image's options say: name those given.
void warn_ignored_by_individual_file(const io::CommandLine& line, std::ostream& err) {
    if (!line.given("-f")) return;
    std::string ignored;
    for (std::string_view name : {"-r", "-L", "-o", "-I", "-S", "-d"}) {
        const io::GivenOption* given = line.last(name);
        if (given == nullptr) continue;
        if (!ignored.empty()) ignored += ", ";
        ignored += given->typed;
    }
    if (!ignored.empty())
        io::warn(err, "scorewright", "-f writes out/spc/NN files; ignoring " + ignored);
}

// What the command line says beyond the settings: the words it ignores or reads otherwise
// than typed.
void warn_about_options(const io::CommandLine& line, std::ostream& err) {
    io::warn_about_command_line(err, program_doc(), line, 0);
    warn_ignored_by_individual_file(line, err);
    if (const io::GivenOption* index = line.last("-i"))
        if (auto reduced = formats::index_reduced(index->typed, index->value, *index->number))
            io::warn(err, "scorewright", *reduced);
}

// The offsets as typed, each one's last value, for the image target's word on a decimal offset
// meant as hexadecimal.
void note_typed_offsets(Settings& s, const io::CommandLine& line) {
    for (std::string_view name : {"-o", "-S", "-I", "-d"})
        if (const io::GivenOption* given = line.last(name); given && given->number)
            s.offsets_typed.push_back({given->typed, given->value, *given->number});
}

// In individual-file mode every offset is 0 (the song's files are named for its index alone).
void settle_individual_mode(Settings& s) {
    // Has to run before validate, whose tests of the offsets then pass, and replaces any offset
    // typed along with -f. The drum set table's 0 counts as given too, unlike a negative offset.
    if (!s.individual_file) return;
    s.spc_offset = s.instrument_table_offset = s.drum_table_offset = s.spc_table_offset = 0;
}

// -L stands for the game layout's three table offsets; one given otherwise is refused rather
// than quietly taken for another table.
io::Expected<void> settle_game_layout(Settings& s) {
    // Has to run before validate, so that the offsets -L fills in count as given. It is passed
    // over with -f, where the offsets have just been set to 0 and no image is involved.
    if (!s.game_layout || s.individual_file) return {};
    return formats::apply_game_layout(s.spc_table_offset, s.instrument_table_offset,
                                      s.drum_table_offset);
}

// Whether the image is large enough to be one of the game's: it then holds the music tables
// where -L says they are.
bool holds_game_tables(const std::string& rom_file) {
    // Only the size is looked at, not the content. A file that cannot be opened or measured counts
    // as not holding the tables, which costs no more than the hint; the target is opened
    // separately, later in outcome.
    io::File image = io::File::open(rom_file, "rb");
    auto size = image ? image.size() : std::nullopt;
    // The bar is the end of the volumes table at its full room for songs, so a file one byte
    // shorter fails.
    return size &&
           *size >= formats::game_table_end(formats::GameTable::volumes, formats::kGameSongRoom);
}

// A table offset left out, where -L would have given it: -o same asks for the game's tables,
// and an image of the game's size most likely has them.
void hint_game_layout(const Settings& s, std::ostream& err) {
    if (s.individual_file || s.game_layout || !s.rom_file) return;
    // This case comes first because it needs no look at the file: whatever the image's size, -o
    // same works through the game's tables.
    if (s.same_offset)
        err << "scorewright: -o same finds the song's block through the game's tables: give -L "
               "(-S 0x70D18 -I 0x70E11 -d 0x71871)\n";
    else if (holds_game_tables(*s.rom_file))
        err << "scorewright: '" << *s.rom_file
            << "' is large enough for the game's music tables: -L gives their offsets (-S "
               "0x70D18 -I 0x70E11 -d 0x71871)\n";
}

io::Expected<void> validate(const Settings& s, std::ostream& err) {
    for (const auto& requirement : kRequirements) {
        if (requirement.met(s)) continue;
        if (requirement.table_offset) hint_game_layout(s, err);
        return io::refusal(io::Cause::command_line, requirement.message);
    }
    if (s.bad_free)
        return io::refusal(io::Cause::command_line,
                           io::format("\n--free takes FIRST-LAST, two file offsets with FIRST <= "
                                      "LAST (0xE0000-0xEFFFF); '%s' is not one.\n",
                                      s.bad_free->c_str()));
    // With a fixed offset or -o same the ranges would have no effect, so they are refused instead
    // of being dropped without a word.
    if (!s.free.empty() && !s.auto_offset)
        return io::refusal(io::Cause::command_line,
                           "\n--free declares the space -o auto may use; give -o auto with it.\n");
    return {};
}

// The score ends at its first NUL; what follows it is never compiled, and is worth a word.
void warn_after_nul(Compiler& c) {
    std::string_view text(c.buffer.data(), std::size_t(c.mml_buffer_length));
    std::size_t nul = text.find('\0');
    // A NUL as the very last byte cuts nothing off, so it passes without a warning.
    if (nul == std::string_view::npos || nul + 1 == text.size()) return;
    int line = 1;
    std::size_t origin = 0; // where column 1 is, as the tokenizer counts
    for (std::size_t i = 0; i < nul; ++i) {
        // Line feed and form feed both move to the next line, but column 1 is set anew only after
        // a line feed or a carriage return. A CR LF pair therefore counts as one line, and a form
        // feed leaves the column running on.
        if (text[i] == '\n' || text[i] == '\f') ++line;
        if (text[i] == '\n' || text[i] == '\r') origin = i + 1;
    }
    c.warn({line, std::int32_t(nul - origin + 1), std::int32_t(nul)},
           "the score ends at this NUL byte; the text after it is ignored");
}

io::Expected<std::string> load_score(const std::string& path) {
    auto score = io::read_whole_text(path, kMaxScoreBytes, kLookahead); // room the Compiler keeps
    // Moved out of the optional, since a score can be as large as 64 MiB and need not be copied.
    if (score.text) return std::move(*score.text);
    const io::ReadFailure& failure = score.failure;
    // Each failing step has its own message. Only a file that is too large counts as bad input;
    // the others mean that the score could not be read, and the open and read failures pass the
    // path and failure.error along as well.
    switch (failure.step) {
    case io::ReadStep::open:
        return io::refusal(io::Cause::unreadable,
                           io::format("\nFailed to load MML file '%s'!\n", path.c_str()), path,
                           failure.error);
    case io::ReadStep::too_large:
        return io::refusal(
            io::Cause::bad_input,
            io::format("\nMML file '%s' is larger than 64 MiB (%lld bytes), the most a score may "
                       "be!\n",
                       path.c_str(), static_cast<long long>(kMaxScoreBytes)));
    case io::ReadStep::allocate:
        return io::refusal(
            io::Cause::unreadable,
            io::format("\nFailed to allocate %d-byte MML file buffer!\n", int(failure.size + 1)));
    // Leaves the switch for the refusal below, which also gives the function a return on every
    // path.
    case io::ReadStep::read:
        break;
    }
    return io::refusal(io::Cause::unreadable,
                       io::format("\nFailed to read from MML file '%s'!\n", path.c_str()), path,
                       failure.error);
}

// The compiled song checked against the target, then written (a dry run reports it instead).
io::Outcome deliver(const Song& song, const Settings& s, Target& target, std::ostream& out) {
    if (auto checked = target.check(song); !checked) return checked.refusal();
    if (s.dry_run) {
        if (s.verbose) target.report(song, false, out);
        return io::kSuccess;
    }
    if (!s.quiet) out << "\nWriting SPC header bytes...\n";
    if (auto written = target.write(song, out); !written) return written.refusal();
    if (s.verbose) target.report(song, true, out);
    return io::kSuccess;
}

// Compiles the loaded score and, when it compiled and fits, writes it out. A syntax error is
// printed where it is found; this gives its status, or the target's refusal.
io::Outcome compile_and_write(Compiler& c, const Settings& s, Target& target, std::ostream& err) {
    int compiled = compile_song(c);
    c.progress.flush();
    write_diagnostics(err, *s.mml_file, c, s.diagnostics);
    if (compiled != 0) {
        if (s.verbose) report_syntax_error(c);
        return io::kSyntaxError;
    }
    if (s.diagnostics.warnings == WarningMode::error && warning_count(c) > 0) {
        if (s.diagnostics.format == DiagnosticFormat::text)
            err << "scorewright: " << warning_count(c)
                << (warning_count(c) == 1 ? " warning" : " warnings")
                << " and -W error: nothing was written\n";
        return io::kSyntaxError;
    }
    std::ostream& out = c.out;
    return deliver(take_song(std::move(c)), s, target, out);
}

// The run once the command line holds neither a request nor a fault.
io::Outcome compile_run(Settings& s, const io::CommandLine& line, std::ostream& out,
                        std::ostream& err) {
    warn_about_options(line, err);
    // A dry run reports as --verbose does, unless --quiet asks for the errors alone.
    s.verbose = s.verbose || (s.dry_run && !s.quiet);
    note_typed_offsets(s, line);
    settle_individual_mode(s);
    if (auto settled = settle_game_layout(s); !settled) return settled.refusal();
    if (auto valid = validate(s, err); !valid) return valid.refusal();
    auto score = load_score(*s.mml_file);
    if (!score) return score.refusal();

    std::unique_ptr<Target> target = make_target(s, err);
    if (auto opened = target->open(); !opened) return opened.refusal();
    Compiler c(out, std::move(*score));
    c.quiet = s.quiet;
    if (s.game_layout && !s.individual_file) c.sample_count = formats::kGameSampleCount;
    warn_after_nul(c);
    return compile_and_write(c, s, *target, err);
}

} // namespace

const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc = [] {
        io::ProgramDoc d{"scorewright",
                         "compile an MML score into a song of a SNES ROM image",
                         kHelpUsage,
                         kHelpDescription,
                         io::docs_of(kOptions),
                         kHelpEpilogue};
        d.column = 36;
        d.indent_long_only = true;
        d.files = kManFiles;
        return d;
    }();
    return doc;
}

// Every argument is read in order, and an unknown option ends the reading at once, so that
// --help after it is not answered. The texts are kept texts (io/text_format.h).
const io::Program& program() {
    static const io::Program p{program_doc,
                               {{io::Operands::none, io::Repeats::later_wins},
                                kUsage,
                                io::InfoOrder::before_fault,
                                "\nUnkonwn option: '%s'.\n",
                                false,
                                "\nInvalid number '%s' after '%s'.\n"},
                               io::with_settings<Settings>(kOptions, compile_run)};
    return p;
}

// outcome decides how the run ended and io::report turns that into the exit status, so a refusal
// made on the way down is passed up as a value and not printed where it arises.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "scorewright", out, err);
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::run_program(program(), args, out, err);
}

} // namespace scorewright
