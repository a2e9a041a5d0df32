/*
 * Defines the command line: one table of options supplies both the help text and the setters that
 * fill Settings, and check_command_line then judges the words as a whole. The setters have to run
 * first, since the checks read the fields they fill. The operands come next and fix the command,
 * on which both the reading of import's values and the test for misplaced options depend. Import's
 * values are turned from text into its settings here, while the assumptions given to play and midi
 * stay text. Each failure returns at once, so a run reports the first problem found.
 */
#include "soundtrack/options.h"

#include "io/cli.h"
#include "io/command_line.h"
#include "io/common_options.h"
#include "io/text_format.h"
#include "player/assumptions.h"

#include <string_view>
#include <utility>

namespace soundtrack {

namespace {

// The operand forms listed here are the ones read_operands and play_operands count: three for play
// and midi with a song, told apart by -r and --samples. A form changed there has to change here
// too, and in the refusals that quote it.
constexpr std::string_view kHelpUsage =
    "Usage: soundtrack export ROM DIR [--force] [--loop-header]\n"
    "       soundtrack build MANIFEST -r ROM [-n] [-v] "
    "[--patch FILE]\n"
    "       soundtrack undo MANIFEST -r ROM\n"
    "       soundtrack play|midi MANIFEST SONG [-o FILE] [OPTIONS]\n"
    "       soundtrack play|midi -r ROM SONG [-o FILE] [OPTIONS]\n"
    "       soundtrack play|midi SCORE --samples MANIFEST|ROM [-o FILE] [OPTIONS]\n"
    "       soundtrack play --assumptions [MANIFEST]\n"
    "       soundtrack import SONG.mid -o SONG.mml [--grid 64|48|both] [--map MAP]\n"
    "                         [--drop PARTS] [--instrument PROGRAM=SLOT:SAMPLE]...\n";
constexpr std::string_view kHelpDescription =
    "export writes every song of a ROM image as a score (DIR/songs/NN.mml), every\n"
    "sample as a BRR file and a WAV file to listen to (DIR/samples/NN.brr, NN.wav),\n"
    "and DIR/soundtrack.toml, the manifest that names them with their places and\n"
    "words. build compiles every song the manifest names, takes its samples, places\n"
    "each one (where it is while it fits, else in the manifest's free ranges) and\n"
    "writes them all in one update of the image, or into a patch that makes it.\n"
    "Beside the manifest a build into the image keeps a ledger of the places it\n"
    "wrote (soundtrack.ledger) and a patch back to the image before it; undo\n"
    "applies the last such patch and steps the ledger back (the last 10 builds).\n"
    "play renders a song (the manifest's score compiled in memory, a song of an\n"
    "image, or a score with the samples of a manifest or an image) as the console's\n"
    "voices play it, to a 32 kHz 16-bit stereo WAV file; midi writes the same notes\n"
    "as a Standard MIDI File. What the player does not play is listed on standard\n"
    "error. import turns a MIDI file into a score that compiles without a warning,\n"
    "and reports what the grid moved and what it left out.\n"
    "\n";
// The ranges are typed by hand and follow the manifest's own: an index up to 0xFF is 0 to 255, a
// sample number up to 0x3E is 1 to 62. Nothing here is derived from the manifest's reader, so a
// key added there needs its line here.
constexpr std::string_view kHelpEpilogue =
    "\n"
    "Manifest keys (numbers may be hexadecimal, 0x7F10; files are relative to the\n"
    "manifest's folder):\n"
    "  free = [\"A-B\", ...]     offsets the build may fill, A and B included\n"
    "  [[song]] index     the SPC index, 0 to 0xFF\n"
    "  [[song]] file      the score (.mml)\n"
    "  [[song]] source    instead of file: a MIDI file the build imports\n"
    "  [[song]] grid, map, drop, instrument  beside source: as import's options\n"
    "  [[song]] offset    file offset of its block, or \"auto\" (the build's)\n"
    "  [[song]] volume    the volume word\n"
    "  [[sample]] number  1 to 0x3E\n"
    "  [[sample]] file    a BRR sample file, or a sound file (.wav, .flac)\n"
    "  [[sample]] offset  file offset of the sample, or \"auto\"\n"
    "  [[sample]] loop    loop start in samples, 16 to a block; \"none\"\n"
    "  [[sample]] loop_word  instead of loop: the loop word in bytes\n"
    "  [[sample]] pitch   the pitch correction word; of a sound file also the\n"
    "                     pitches it is played at, \"0x0800-0x2000\", which its\n"
    "                     encoding aims at (its word then stays as it is)\n"
    "  [[sample]] adsr    the ADSR word: low byte ADSR1, high byte ADSR2\n"
    "  [[sample]] form    of a BRR file: \"length\" or \"loop-header\"\n"
    "  [[sample]] mode    of a sound file: \"default\", \"quality\", \"as-heard\"\n"
    "  [[sample]] rate    of a sound file: Hz to resample to, 1000 to 384000\n"
    "  [play] KEY         an assumption of play, midi, import (play --assumptions)\n"
    "  [import] instrument  [\"PROGRAM=SLOT:SAMPLE\", ...] for every source\n"
    "\n"
    "Exit status: 0 on success, 1 when a score of a build has a syntax error, 255\n"
    "when the run is refused (play and midi: a score that does not compile too); the\n"
    "image is then unchanged. 3 when the image, the patch or the folder was replaced\n"
    "but a step after that failed: the change is done.\n"
    "\n"
    "Example:\n"
    "  soundtrack export game.rom music\n"
    "  soundtrack build music/soundtrack.toml -r game.rom --patch music.bps\n"
    "  soundtrack undo music/soundtrack.toml -r game.rom\n"
    "  soundtrack import song.mid -o song.mml --drop 9 --instrument 33=32:5\n"
    "\n"
    "More: README.md, section \"A whole soundtrack\".\n";
// Describes the order in which export, build and undo replace files; a change to those steps has
// to be carried over into this text by hand.
constexpr std::string_view kManFiles =
    "export makes the new DIR beside the old one and swaps it in with one rename, so DIR is\n"
    "the old export or the new one, never a mix; the other files in DIR are kept. build\n"
    "never changes the image in place: a copy with every song, sample, table entry and word\n"
    "applied is written beside it, flushed and renamed over it, under the same lock as\n"
    "scorewright and samplewright take, so a failed or killed build leaves the image as it\n"
    "was. With -n and --patch the image is only read, and may be read-only. A build into the\n"
    "image writes MANIFEST's folder's soundtrack.ledger and soundtrack.undo-NNNN.bps beside\n"
    "their places and renames them in just after the image, under a lock on the folder; undo\n"
    "does the same and removes the patch it applied.\n";

using io::Complete;
using io::ValueKind;

// The assumptions' options, and the [play] keys they set.
constexpr std::pair<std::string_view, std::string_view> kAssumptionOptions[] = {
    {"--tempo", "tempo"},
    {"--first-tempo", "first_tempo"},
    {"--octave-step", "octave_step"},
    {"--first-octave", "first_octave"},
    {"--reference-note", "reference_note"},
    {"--volume-max", "volume_max"},
    {"--pan-max", "pan_max"},
    {"--first-pan", "first_pan"},
    {"--main-volume", "main_volume"},
    {"--gain", "gain"},
};

// An assumption's option: its [play] key and the value, in the order given.
template <std::size_t Row> void assume(Settings& s, const io::GivenOption& given) {
    // Row ties a setter to its key at compile time: assume<3> stores first_octave. The value stays
    // unchecked text, and a repeated option adds a second entry instead of replacing the first, so
    // the list has to be applied front to back for the later one to count.
    s.assume.emplace_back(kAssumptionOptions[Row].second, given.value);
}

constexpr io::OptionDoc assumption_row(std::size_t row, std::string_view value,
                                       std::string_view help) {
    // Only the name comes from kAssumptionOptions, so the row number given here and the one in the
    // assume<> beside it must agree, or an option would set another's key. Row 2, --octave-step,
    // is written out in full in the table since it needs choices, which this helper does not fill.
    return {.long_name = kAssumptionOptions[row].first,
            .value = value,
            .help = help,
            .kind = ValueKind::path};
}

// --grid's value is one of the row's choices, each of which read_grid takes.
void set_grid(Settings& s, const io::GivenOption& given) {
    // The unchecked dereference rests on that: a word added to the row's choices has to be one
    // read_grid knows.
    s.import.grid = *midi_import::read_grid(given.value);
}

// Every --instrument counts, in the order given.
void add_instrument(Settings& s, const io::GivenOption& given) {
    // Kept as typed; read_import_options parses it once the command is known, and can then quote
    // the text in its refusal.
    s.instruments.push_back(given.value);
}

// Each row pairs an option's documentation with the setter that stores its value; COMMAND, help
// and version have no setter here. The checks further down look options up by their long names, so
// renaming one here means renaming it in those lists as well. A new option also needs a place in
// one of the lists or loops there, or it would be accepted with every command.
const io::OptionRow<Settings> kOptions[] = {
    {{.value = "COMMAND",
      .complete = Complete::choices,
      .help = "export, build, undo, play, midi or import",
      .choices = "export build undo play midi import"}},
    {{.short_name = "-r",
      .long_name = "--rom-file",
      .value = "PATH",
      .complete = Complete::rom,
      .help = "build, undo: the ROM image, replaced by its updated\ncopy; play, midi: the image "
              "whose song is played",
      .kind = ValueKind::path},
     io::to<&Settings::rom_file>},
    // Without the older spelling --dry_run that the other programs read.
    {{.short_name = "-n",
      .long_name = "--dry-run",
      .help = "build: check and place everything, print what\nchanges, write nothing"},
     io::to<&Settings::dry_run>},
    {io::verbose_option("build: print the whole plan (after the update)"),
     io::to<&Settings::verbose>},
    {{.long_name = "--patch",
      .value = "FILE",
      .complete = Complete::output,
      .help = "build: leave the image alone and write FILE.bps or\nFILE.ips, the patch that "
              "turns it into the result",
      .kind = ValueKind::path},
     io::to<&Settings::patch>},
    {{.long_name = "--force", .help = "export: write into a DIR that already holds files"},
     io::to<&Settings::force>},
    {{.long_name = "--loop-header",
      .help = "export: write each samples/NN.brr in the loop-header\nform (its first word is "
              "the loop point in bytes, not\nthe length)"},
     io::to<&Settings::loop_header>},
    {io::quiet_option("build: no line naming each sound file as its\nencoding starts; play: no "
                      "progress line (both printed\nonly on a terminal); import: no report"),
     io::to<&Settings::quiet>},
    {{.short_name = "-o",
      .long_name = "--output",
      .value = "FILE",
      .complete = Complete::output,
      .help = "play, midi: the file to write; - is standard output;\nimport: the score to write "
              "(whole or not at all)",
      .kind = ValueKind::path},
     io::to<&Settings::output>},
    {{.long_name = "--samples",
      .value = "PATH",
      .complete = Complete::file,
      .help = "play, midi: the samples of a score: a manifest\n(.toml) or a ROM image",
      .kind = ValueKind::path},
     io::to<&Settings::samples>},
    {{.long_name = "--assumptions",
      .help = "play: print the assumptions in force as a [play]\ntable and exit"},
     io::to<&Settings::assumptions>},
    {{.long_name = "--strict",
      .help = "play, midi: refuse a song that holds an opcode\nnot played"},
     io::to<&Settings::strict>},
    {{.long_name = "--only",
      .value = "LIST",
      .help = "play, midi: only these channels (1,3)",
      .kind = ValueKind::path},
     io::to<&Settings::only>},
    {{.long_name = "--mute",
      .value = "LIST",
      .help = "play, midi: leave out these channels (2)",
      .kind = ValueKind::path},
     io::to<&Settings::mute>},
    {{.long_name = "--from",
      .value = "TICK|LINE:COL",
      .help = "play, midi: start at this tick (64 to a whole note)\nor this place of the score, "
              "with every channel's\nstate there",
      .kind = ValueKind::path},
     io::to<&Settings::from>},
    {{.long_name = "--seconds",
      .value = "S",
      .help = "play: render this many seconds",
      .kind = ValueKind::path},
     io::to<&Settings::seconds>},
    {{.long_name = "--loops",
      .value = "N",
      .help = "play, midi: play the part after the loop point N\ntimes (default 2)",
      .kind = ValueKind::number,
      .min = 1,
      .max = 1000},
     io::to<&Settings::loops>},
    {{.long_name = "--fade",
      .value = "S",
      .help = "play: fade a looping song out over S seconds after\nits loops (default 3)",
      .kind = ValueKind::path},
     io::to<&Settings::fade>},
    {{.long_name = "--stems",
      .value = "DIR",
      .complete = Complete::output,
      .help = "play: also write each channel alone, DIR/channel-N.wav",
      .kind = ValueKind::path},
     io::to<&Settings::stems>},
    {assumption_row(0, "N[/D]", "assumption: t X is X * N / D quarter notes a minute"), assume<0>},
    {assumption_row(1, "X", "assumption: the tempo before the first t (120)"), assume<1>},
    {{.long_name = "--octave-step",
      .value = "WAY",
      .complete = Complete::choices,
      .help = "assumption: which way > steps the octave",
      .choices = "up down",
      .kind = ValueKind::choice},
     assume<2>},
    {assumption_row(3, "N", "assumption: the octave before the first o (4)"), assume<3>},
    {assumption_row(4, "NOTE", "assumption: the note a sample plays at its pitch\nword (o4c)"),
     assume<4>},
    {assumption_row(5, "N", "assumption: the v that plays at full volume (255)"), assume<5>},
    {assumption_row(6, "N", "assumption: p 0 is left, p N right (20)"), assume<6>},
    {assumption_row(7, "N", "assumption: the pan before the first p (10)"), assume<7>},
    {assumption_row(8, "N", "assumption: the DSP's main volume, -128 to 127 (127)"), assume<8>},
    {assumption_row(9, "BYTE", "assumption: the GAIN of a sample whose ADSR is off\n(0x7F)"),
     assume<9>},
    {{.long_name = "--grid",
      .value = "GRID",
      .complete = Complete::choices,
      .help = "import: put notes on the 64th-note grid (64), the\ntriplet grid (48), or the "
              "nearer of the two (both,\nthe default)",
      .choices = "64 48 both",
      .kind = ValueKind::choice},
     set_grid},
    {{.long_name = "--map",
      .value = "MAP",
      .help = "import: TRACK=CHANNEL or TRACK:MIDICHANNEL=CHANNEL,\n... puts parts on score "
              "channels (parts on one\nchannel take turns)",
      .kind = ValueKind::path},
     io::to<&Settings::map>},
    {{.long_name = "--drop",
      .value = "PARTS",
      .help = "import: TRACK or TRACK:MIDICHANNEL, ... leaves parts\nout",
      .kind = ValueKind::path},
     io::to<&Settings::drop>},
    {{.long_name = "--instrument",
      .value = "PROGRAM=SLOT:SAMPLE",
      .help = "import: MIDI program (0 to 127, or drums) to #WAVE\nslot 32 to 47 and its "
              "sample; repeatable",
      .kind = ValueKind::path,
      .repeatable = true},
     add_instrument},
    {io::help_option()},
    {io::version_option()},
};

// Makes the refusal for a fault in the command line, printed on standard error. The message is
// used as given, so each caller writes its own "soundtrack: " and line end.
io::Refusal refuse(std::string message) {
    return io::refusal(io::Cause::command_line, std::move(message), io::Stream::err);
}

// The options of play and midi alone, and of play alone.
constexpr std::string_view kPlayOnly[] = {"--samples", "--assumptions", "--strict",  "--only",
                                          "--mute",    "--from",        "--seconds", "--loops",
                                          "--fade",    "--stems"};
// Import shares --output and the assumptions with play and midi, so those are checked apart and do
// not belong in this list.
constexpr std::string_view kImportOnly[] = {"--grid", "--map", "--drop", "--instrument"};
// A subset of kPlayOnly: what play has and midi lacks. An option added here alone would go
// unnoticed with build or export, because this list is consulted for midi only.
constexpr std::string_view kAudioOnly[] = {"--assumptions", "--seconds", "--fade", "--stems"};

// Sorts the operands of play and midi into manifest, score and song. The same word means different
// things by option: after -r it is a song, with --samples a score. The words are stored as text.
io::Expected<void> play_operands(const std::vector<std::string>& words, const io::CommandLine& line,
                                 Settings& s) {
    const char* name = s.command == Command::play ? "play" : "midi";
    bool rom = line.given("--rom-file"), samples = line.given("--samples");
    // Printing the assumptions needs no song, so the manifest is optional: "play --assumptions"
    // has one word, "play --assumptions music.toml" two. With three words the usual rules below
    // apply. Midi does not get this shortcut.
    if (s.command == Command::play && line.given("--assumptions") && words.size() <= 2) {
        if (words.size() == 2) s.manifest = words[1];
        return {};
    }
    if (rom && samples)
        return refuse(io::format("soundtrack: %s takes -r ROM or --samples, not both\n", name));
    // The count includes the command word itself. "play -r game.rom 12" leaves play and 12, which
    // is two, as the image is an option's value; "play music.toml 12" leaves three.
    std::size_t wanted = rom || samples ? 2 : 3;
    if (words.size() != wanted)
        return refuse(io::format("soundtrack: %s takes MANIFEST SONG, -r ROM SONG or SCORE "
                                 "--samples MANIFEST|ROM\n",
                                 name));
    // The order of the tests matters little for rom and samples, since both together were refused
    // above; the last branch is the one form with two operands and may read words[2] only because
    // three words were required.
    if (samples)
        s.score = words[1];
    else if (rom)
        s.song = words[1];
    else
        s.manifest = words[1], s.song = words[2];
    return {};
}

// COMMAND and its operands: export ROM DIR, build MANIFEST, undo MANIFEST, import MIDI, or
// play and midi's.
io::Expected<void> read_operands(const io::CommandLine& line, Settings& s) {
    // The command is the first operand, so words[0] names it and the real operands start at
    // words[1].
    const auto& words = line.operands;
    if (words.empty())
        return refuse("soundtrack: no command given: export, build, undo, play, midi or "
                      "import\n");
    // Counts the command word too: "export game.rom music" is 3, "build soundtrack.toml" is 2.
    std::size_t wanted = 0;
    if (words[0] == "export") {
        s.command = Command::export_music;
        wanted = 3;
    } else if (words[0] == "build" || words[0] == "undo") {
        s.command = words[0] == "build" ? Command::build : Command::undo;
        wanted = 2;
    } else if (words[0] == "play" || words[0] == "midi") {
        s.command = words[0] == "play" ? Command::play : Command::midi;
        // Returns early because the number of operands here depends on -r, --samples and
        // --assumptions, which the fixed count below cannot express.
        return play_operands(words, line, s);
    } else if (words[0] == "import") {
        s.command = Command::import_midi;
        wanted = 2;
    } else {
        return refuse(io::format("soundtrack: unknown command '%s': export, build, undo, play, "
                                 "midi or import\n",
                                 words[0].c_str()));
    }
    // The chain names export, build and undo and leaves import as the last case. Another command
    // with a fixed count needs a branch of its own, or it would be answered with import's message.
    // Past this test, words[1] exists, and for export words[2] as well.
    if (words.size() != wanted)
        return refuse(s.command == Command::export_music
                          ? "soundtrack: export takes a ROM image and a folder: export ROM DIR\n"
                      : s.command == Command::build
                          ? "soundtrack: build takes one manifest: build MANIFEST -r ROM\n"
                      : s.command == Command::undo
                          ? "soundtrack: undo takes one manifest: undo MANIFEST -r ROM\n"
                          : "soundtrack: import takes one MIDI file: import SONG.mid -o "
                            "SONG.mml\n");
    if (s.command == Command::export_music) {
        // The empty word names no folder: taken as one, it would write into the working
        // directory.
        if (words[2].empty())
            return refuse("soundtrack: '' is no folder: export ROM DIR, DIR a path\n");
        // The image is an operand for export but lands in the same field that -r fills. That is
        // why check_options asks the command line whether -r was given instead of looking at the
        // field, which is set here as well.
        s.rom_file = words[1];
        s.folder = words[2];
    } else if (s.command == Command::import_midi) {
        s.midi_file = words[1];
    } else {
        s.manifest = words[1];
    }
    return {};
}

// The options of play and midi given to another command, or play's given to midi; the
// import's given to another; -o and the assumptions, which the import takes too.
io::Expected<void> check_play_options(const Settings& s, const io::CommandLine& line) {
    // Works from what was given on the command line, not from the values in Settings, so an option
    // that repeats its default is still refused with the wrong command.
    bool play = s.command == Command::play || s.command == Command::midi;
    bool import = s.command == Command::import_midi;
    // Quotes the option from its last occurrence. The result of last() is dereferenced unchecked,
    // so the caller has to have seen given() answer true for the same name.
    auto refuse_for = [&](std::string_view option, const char* whose) {
        return refuse(io::format("soundtrack: %s is an option of %s\n",
                                 line.last(option)->typed.c_str(), whose));
    };
    for (std::string_view o : kPlayOnly)
        if (!play && line.given(o)) return refuse_for(o, "play and midi");
    if (!play && !import && line.given("--output"))
        return refuse_for("--output", "play, midi and import");
    for (std::string_view o : kImportOnly)
        if (!import && line.given(o)) return refuse_for(o, "import");
    // Walks the table itself, so an assumption added there is covered without a change here. The
    // key is not needed for this test.
    for (const auto& [o, key] : kAssumptionOptions)
        if (!play && !import && line.given(o)) return refuse_for(o, "play, midi and import");
    // Midi passed the first loop, as these options are in kPlayOnly too; with build the same
    // option was already refused there as one of play and midi.
    for (std::string_view o : kAudioOnly)
        if (s.command == Command::midi && line.given(o)) return refuse_for(o, "play");
    return {};
}

// Refuses options that do not belong to the command, then options the command cannot do without.
// Misplaced ones come first, so "export game.rom music --patch x" is told that --patch belongs to
// build, not that the patch's name is wrong.
io::Expected<void> check_options(const Settings& s, const io::CommandLine& line) {
    bool build = s.command == Command::build, undo = s.command == Command::undo;
    bool play = s.command == Command::play || s.command == Command::midi;
    // Of the four, undo, play and midi may take --rom-file alone: "undo music.toml -r game.rom"
    // passes, the same with -n is refused. Export and import may take none of them.
    for (std::string_view only_build : {"--rom-file", "--dry-run", "--verbose", "--patch"})
        if (!build && line.given(only_build) && !((undo || play) && only_build == "--rom-file"))
            return refuse(io::format("soundtrack: %s is an option of build\n",
                                     line.last(only_build)->typed.c_str()));
    for (std::string_view only_export : {"--force", "--loop-header"})
        if (s.command != Command::export_music && line.given(only_export))
            return refuse(io::format("soundtrack: %s is an option of export\n",
                                     std::string(only_export).c_str()));
    // Has to pass before the tests for a missing -o below, which count on midi never having
    // --assumptions.
    if (auto taken = check_play_options(s, line); !taken) return taken;
    // Testing the field catches both a missing -r and one given with an empty path.
    if (build && s.rom_file.empty()) return refuse("soundtrack: build needs the image: -r ROM\n");
    if (undo && s.rom_file.empty()) return refuse("soundtrack: undo needs the image: -r ROM\n");
    // The patch is optional, so only a given name is tested. The comparison heeds case: music.bps
    // passes, music.BPS is refused. Any command but build was turned away with --patch in the loop
    // above.
    if (s.patch && !s.patch->ends_with(".bps") && !s.patch->ends_with(".ips"))
        return refuse(io::format("soundtrack: '%s': a patch file is named FILE.bps or FILE.ips\n",
                                 s.patch->c_str()));
    if (s.command == Command::import_midi && s.output.empty())
        return refuse("soundtrack: import needs the score to write: -o SONG.mml\n");
    // Play with --assumptions only prints a table and so needs no file. Midi with that option was
    // refused before this point, so midi needs -o each time.
    if (play && !s.assumptions && s.output.empty())
        return refuse(io::format("soundtrack: %s needs the file to write: -o FILE (- for standard "
                                 "output)\n",
                                 s.command == Command::play ? "play" : "midi"));
    return {};
}

// Builds the refusal for an option value that its reader would not take, with the expected form at
// the end. The two views are copied into strings because %s needs a terminated text, which a
// string_view does not promise.
io::Refusal bad_value(std::string_view option, const std::string& value, std::string_view form) {
    return refuse(io::format("soundtrack: invalid value '%s' after '%s': %s\n", value.c_str(),
                             std::string(option).c_str(), std::string(form).c_str()));
}

// The import's options as typed into the import's settings; the player's assumptions given on
// the command line are the import's too, so that the score plays the file back under them.
io::Expected<void> read_import_options(Settings& s) {
    // With another command the texts stay unread: a --map given to build is refused by
    // check_options as misplaced, whatever its value, and play's assumptions remain in s.assume.
    if (s.command != Command::import_midi) return {};
    // Tests whether the option was given, not whether its text is empty; an empty map is left for
    // read_map to judge.
    if (s.map) {
        auto read = midi_import::read_map(*s.map);
        if (!read) return bad_value("--map", *s.map, midi_import::kMapForm);
        s.import.map = *read;
    }
    if (s.drop) {
        auto read = midi_import::read_sources(*s.drop);
        if (!read) return bad_value("--drop", *s.drop, midi_import::kSourcesForm);
        s.import.drop = *read;
    }
    // Choices are appended in the order typed, and the first that cannot be read ends the loop
    // with that one quoted.
    for (const std::string& given : s.instruments) {
        auto read = midi_import::read_instrument(given);
        if (!read) return bad_value("--instrument", given, midi_import::kInstrumentForm);
        s.import.instruments.push_back(*read);
    }
    // Set one after another, so a key given twice is applied twice in the order typed. A refusal
    // from set_assumption is passed on as it is, without the wording of bad_value.
    for (const auto& [key, value] : s.assume)
        if (auto set = player::set_assumption(s.import.play, key, value); !set)
            return set.refusal();
    return {};
}

} // namespace

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// The option part is taken from kOptions, which keeps the help in step with the rows.
const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc{"soundtrack",
                                    "export a SNES ROM image's music to a folder and build it back",
                                    kHelpUsage,
                                    kHelpDescription,
                                    io::docs_of(kOptions),
                                    kHelpEpilogue,
                                    24,
                                    false,
                                    Complete::file,
                                    kManFiles};
    return doc;
}

// A view of the same table the help is made from; it owns nothing, and the rows live as long as
// the program.
std::span<const io::OptionRow<Settings>> option_rows() {
    return kOptions;
}

// Expects Settings already filled by the option setters. The operands are read first because they
// set s.command, which both later steps test; until then it says nothing about this run. Import's
// values are read before the options are checked, so an unreadable --map is reported ahead of a
// missing -o. On a refusal s may be partly filled and is not to be used.
io::Expected<void> check_command_line(const io::CommandLine& line, Settings& s) {
    if (auto read = read_operands(line, s); !read) return read;
    if (auto read = read_import_options(s); !read) return read;
    return check_options(s, line);
}

} // namespace soundtrack
