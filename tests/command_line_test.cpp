// Every program's command line as a user types it: argument lists against the standard
// output (as the programs have always printed it), the standard error (reasons, warnings)
// and the exit status. Options stand before or after the paths, "--" ends them, -h is --help.
#include "shell_docs/program_docs.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace codec_fixtures;

// One run of a program and what it must produce. Both streams are compared in full, so a stray
// warning or a missing newline fails the case.
struct Case {
    // The words after the program name; paths in them are relative to the scratch directory the
    // program runs in.
    std::vector<std::string> args;
    std::string out;
    std::string err;
    // The cases in this file expect 0, also for runs that only warn, or 255 for runs that are
    // refused or fail.
    int status;
};

// Runs each case in its own directory, made ready by `prepare`.
template <class Prepare>
void run_cases(const char* program, const std::vector<Case>& cases, Prepare prepare) {
    // A new directory per case keeps the output of one run from becoming the input of the next, so
    // cases can be added or reordered freely.
    for (const Case& c : cases) {
        support::TempDir dir;
        // Must come before the run, since the files that the case names are created here.
        prepare(dir.path());
        auto result = support::run_program(program, c.args, dir.path());
        // Joined only to label a failure with the command that caused it.
        std::string args;
        for (const auto& a : c.args) args += " " + a;
        EXPECT_EQ(result.out, c.out) << args;
        EXPECT_EQ(result.err, c.err) << args;
        EXPECT_EQ(result.status, c.status) << args;
    }
}

// The space before the newline is part of what blockthaw prints and has to stay for the comparison
// to hold.
const std::string kThawUsage = "Usage: blockthaw input_file output_file \n";

// Two blocks of a sample, the second cut 5 bytes short and neither with the end flag.
Bytes cut_brr() {
    // The prefix announces 18 bytes, two blocks of 9, and stays at that after the cut. Header 0x10
    // has bit 0, the end flag, clear in both blocks.
    Bytes bytes = cat({u16(18), brr_block(0x10, 0x11), brr_block(0x10, 0x22)});
    // 2 + 9 + 9 = 20 bytes become 15, which leaves 4 of the 9 bytes of the second block. This is
    // the source of the "5 bytes are missing" in the expected warning.
    bytes.resize(bytes.size() - 5);
    return bytes;
}

// Failures to open a file appear twice, as the program's own sentence on standard output and as
// the system's reason on standard error. Doubtful input only warns: the run goes on, writes its
// output and ends with status 0.
TEST(IoCommandLine, Blockthaw) {
    // The two damaged files differ in what can be said about them. cut.brr stops inside a block,
    // so the missing bytes can be counted, while prefix.brr stops right after its 2-byte prefix,
    // so the warning can only say that at least one block is absent.
    const std::vector<Case> cases = {
        {{}, kThawUsage, "", 0},
        {{"--dsp", "in.brr"}, kThawUsage, "", 0},
        {{"missing.brr", "out.wav"},
         "Unable to open file 'missing.brr'!\n",
         "blockthaw: missing.brr: No such file or directory\n",
         255},
        {{"in.brr", "adir"},
         "Unable to open file 'adir'!\n",
         "blockthaw: adir: Is a directory\n",
         255},
        {{"in.brr", "out.wav", "extra"},
         "",
         "blockthaw: warning: ignoring extra argument 'extra'\n",
         0},
        {{"in.brr", "-o.wav"},
         "",
         "blockthaw: warning: '-o.wav' is no option; taken as a path (options: --dsp, "
         "--interpolate, --pitch, --note, --reference-note, --loop, --adsr, --gain, --seconds, "
         "--key-off, --loop-header, "
         "--report, --quiet, "
         "--help, --version; write -- before a path "
         "that begins with -)\n",
         0},
        {{"--quiet", "in.brr", "--", "--report"}, "", "", 0},
        {{"cut.brr", "out.wav"},
         "",
         "blockthaw: warning: 'cut.brr' ends before a block with the end flag: 5 bytes are "
         "missing from its last block, which is left out; decoded the 1 complete blocks (16 "
         "samples)\n",
         0},
        {{"prefix.brr", "out.wav"},
         "",
         "blockthaw: warning: 'prefix.brr' ends before a block with the end flag: at least one "
         "block is missing; decoded the 0 complete blocks (0 samples)\n",
         0},
        {{"tone.wav", "out.wav"},
         "",
         "blockthaw: warning: 'tone.wav' is a WAV file, not a BRR sample file: its bytes decode "
         "as noise. To encode it into a BRR sample file: blockpress tone.wav\n",
         0},
    };
    run_cases(BLOCKTHAW_BIN, cases, [](const fs::path& dir) {
        // Header 0x01 sets the end flag, so this file is complete and decodes without a warning;
        // the cases about paths and options depend on that.
        support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01, 0x12)}));
        support::write_bytes(dir / "cut.brr", cut_brr());
        // Only the length prefix, with no block behind it.
        support::write_bytes(dir / "prefix.brr", u16(0));
        support::write_bytes(dir / "tone.wav", plain_wav(std::vector<std::int16_t>(16, 3)));
        // A directory cannot be opened for writing, which gives a failing output path that does
        // not depend on file permissions.
        fs::create_directory(dir / "adir");
    });
}

// The table above checks what is said about the cut file; this checks what is written for it.
TEST(IoCommandLine, BlockthawWritesTheCompleteBlocksOfACutFile) {
    support::TempDir dir;
    support::write_bytes(dir / "cut.brr", cut_brr());
    // ASSERT, because the size of the output means nothing if the run failed.
    ASSERT_EQ(support::run_program(BLOCKTHAW_BIN, {"cut.brr", "out.wav"}, dir.path()).status, 0);
    // A 44-byte header and 16 samples of 2 bytes each, 76 bytes in all: the incomplete second
    // block adds nothing.
    EXPECT_EQ(support::read_bytes(dir / "out.wav").size(), 44u + 2 * 16);
}

// A silent PCM file. The last argument counts data bytes, not samples, so 64 bytes of 16-bit mono
// are 32 samples, and 600 bytes of 24-bit stereo are 100 frames of 6 bytes.
Bytes wav_of(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate, std::size_t bytes) {
    return riff_wave(
        {chunk("fmt ", fmt_fields(1, channels, bits, rate)), chunk("data", Bytes(bytes, 0))});
}

// Advice in the messages repeats the user's own paths so that it can be pasted back as a command:
// with an output path given it ends in that path, and for song.flac, given alone, it ends in the
// input.
TEST(IoCommandLine, Blockpress) {
    // The whole command, with the user's paths.
    const std::string pitch = "is sampled at 44100 Hz, not 32000 Hz: the sample will play at the "
                              "wrong pitch. To resample it: blockpress --rate 32000 cd.wav "
                              "out.brr\n";
    // cd.wav appears twice on purpose: without --rate it is encoded with a warning about its
    // pitch, and with --rate 32000 the same file passes in silence.
    const std::vector<Case> cases = {
        {{}, "Usage: blockpress <input file> [output file]", "", 0},
        {{"missing.wav"},
         "\nUnable to open input file 'missing.wav'!\n",
         "blockpress: missing.wav: No such file or directory\n",
         255},
        {{"deep.wav", "out.brr"},
         "\nInput file is not 16-bit PCM mono!\n",
         "blockpress: 'deep.wav' holds 24-bit stereo PCM at 44100 Hz; blockpress --rate 32000 "
         "deep.wav out.brr reads it as it is, mixes it down to mono and resamples it to 32000 "
         "Hz\n",
         255},
        {{"cd.wav", "out.brr"}, "", "blockpress: warning: 'cd.wav' " + pitch, 0},
        {{"cd.wav", "out.brr", "--rate", "32000"}, "", "", 0},
        {{"ok.wav", "--quiet", "out.brr", "more"},
         "",
         "blockpress: warning: ignoring extra argument 'more'\n",
         0},
        {{"ok.wav", "adir"},
         "\nUnable to open output file 'adir'!\n",
         "blockpress: adir: Is a directory\n",
         255},
        {{"--loop"}, "", "blockpress: missing value after '--loop': a number, 0 or more\n", 255},
        {{"song.flac"},
         "\nInput file is not a WAV file!\n",
         "blockpress: 'song.flac' is a FLAC file; -q, --as-heard and --rate read other formats: "
         "blockpress --rate 32000 song.flac\n",
         255},
    };
    run_cases(BLOCKPRESS_BIN, cases, [](const fs::path& dir) {
        // Wrong in both depth and channel count, so that the message has to name both.
        support::write_bytes(dir / "deep.wav", wav_of(2, 24, 44100, 600));
        support::write_bytes(dir / "cd.wav", wav_of(1, 16, 44100, 64));
        // Already 16-bit mono at 32000 Hz, so the cases using it see no warning about the input
        // itself.
        support::write_bytes(dir / "ok.wav", wav_of(1, 16, 32000, 64));
        // The first four bytes are the marker that opens a FLAC stream. There is no audio behind
        // it, so the file has to be recognised by its start alone.
        support::write_bytes(dir / "song.flac", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34});
        fs::create_directory(dir / "adir");
    });
}

// The standard output of a complete romsifter run. Romsifter's output is compared byte for byte,
// so the wording and spelling of each stage must follow what the program prints.
std::string dumped() {
    std::string text;
    // The stages are listed in the order they run. Each text starts with a newline and gets
    // "done!" and another newline appended, which leaves an empty line between two stages.
    for (const char* stage :
         {"\nDumping spc data...", "\nDumping instrument table...", "\nDumping drum set...",
          "\nDumping volume data...", "\nDump samples...", "\nDumping sampel loop points...",
          "\nDumping sampel pitch correction...", "\nDumping sampel ADSR..."})
        text += std::string(stage) + "done!\n";
    return text;
}

// The first argument decides the run: it is the image, unless it is an option such as --quiet or
// --wait with no image before it, and then the message names that word.
TEST(IoCommandLine, Romsifter) {
    // The same image is dumped with and without --quiet. The warning about an extra argument goes
    // to standard error, so the list of stages on standard output stays the same.
    const std::vector<Case> cases = {
        {{"missing.rom"},
         "\nUnable to open rom file 'missing.rom'!\n",
         "romsifter: missing.rom: No such file or directory\n",
         255},
        {{"game.rom", "extra"},
         dumped(),
         "romsifter: warning: ignoring extra argument 'extra'\n",
         0},
        {{"game.rom", "--quiet"}, "", "", 0},
        {{"--quiet"}, "\nMissing rom file after '--quiet'.\n", "", 255},
        // Whatever follows the image changes nothing, a --wait without its value too; alone it
        // is the word the image was missing after.
        {{"game.rom", "--quiet", "--wait"}, "", "", 0},
        {{"--wait"}, "\nMissing rom file after '--wait'.\n", "", 255},
    };
    // The cases that read game.rom need both output directories in place, because romsifter does
    // not create out/spc itself, as the second run_cases shows.
    auto prepare = [](const fs::path& dir) {
        support::RomImage().song_count(1).write((dir / "game.rom").string());
        fs::create_directories(dir / "out/spc");
        fs::create_directories(dir / "out/sample");
    };
    run_cases(ROMSIFTER_BIN, cases, prepare);
    // Without out/spc/: the reason and the way out.
    run_cases(ROMSIFTER_BIN,
              {{{"game.rom"},
                "\nDumping spc data...Unable to create file 'out/spc/00'!\n",
                "romsifter: out/spc/00: No such file or directory\n"
                "romsifter: create out/spc/ first: mkdir -p out/spc\n",
                255}},
              [](const fs::path& dir) {
                  // The directories are left out here, so the first stage stops at its first file:
                  // its heading is printed without the closing "done!", and no later stage
                  // follows.
                  support::RomImage().song_count(1).write((dir / "game.rom").string());
              });
}

// These two programs keep standard output empty when they fail: the sentence and the system's
// reason both go to standard error, in that order.
TEST(IoCommandLine, ScorescribeAndSamplewright) {
    // The preparation is empty because the missing song file is the whole point of the case.
    run_cases(SCORESCRIBE_BIN,
              {{{"missing"},
                "",
                "\nUnable to read song file 'missing'!\nscorescribe: missing: No such file or "
                "directory\n",
                255}},
              [](const fs::path&) {});
    // The two cases fix the order of work. In the second neither file exists and the sample file
    // is the one reported, so it is read before the ROM is opened; the first needs a readable
    // in.brr to get as far as the ROM.
    run_cases(SAMPLEWRIGHT_BIN,
              {{{"-r", "missing.rom", "-s", "1", "-o", "0x1000", "in.brr"},
                "",
                "\nUnable to open ROM image 'missing.rom' for update!\n"
                "samplewright: missing.rom: No such file or directory\n",
                255},
               {{"-r", "missing.rom", "-s", "1", "-o", "0x1000", "nope.brr", "--quiet"},
                "",
                "\nUnable to read sample file 'nope.brr'!\n"
                "samplewright: nope.brr: No such file or directory\n",
                255}},
              [](const fs::path& dir) {
                  support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01, 0x12)}));
              });
    // The programs of this file whose -h is not covered by the tests above; only the start of the
    // text is checked, as its wording belongs to each program.
    for (const char* program : {SCORESCRIBE_BIN, SAMPLEWRIGHT_BIN, ROMSIFTER_BIN}) {
        support::TempDir dir;
        auto help = support::run_program(program, {"-h"}, dir.path());
        EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << program;
        EXPECT_EQ(help.status, 0) << program;
    }
}

// Every option that takes a number or a choice, in every program, refuses a value that is
// neither in the same words on standard error, status 255, as "-x bogus" and as "--long=bogus".
TEST(IoCommandLine, EveryProgramRefusesABadValueAlike) {
    // The keys must equal the program names in the documentation tables. The lookup below uses
    // at(), which throws for a program that is not listed here.
    const std::map<std::string, std::string> binaries = {
        {"scorewright", SCOREWRIGHT_BIN}, {"romsifter", ROMSIFTER_BIN},
        {"blockthaw", BLOCKTHAW_BIN},     {"blockpress", BLOCKPRESS_BIN},
        {"scorescribe", SCORESCRIBE_BIN}, {"samplewright", SAMPLEWRIGHT_BIN},
        {"soundtrack", SOUNDTRACK_BIN}};
    // The key is the program and the option's short name, or its long name if it has no short one.
    // The value is the text printed after the colon, so changing a range in a program means
    // changing it here as well.
    const std::map<std::string, std::string> expected = {
        {"scorewright -I", "a number"},
        {"scorewright -d", "a number"},
        {"scorewright -S", "a number"},
        {"scorewright -o", "a number or same, auto"},
        {"scorewright -i", "a number from 0 to 255 (0x00 to 0xFF)"},
        {"scorewright --volume", "a number from 0 to 0xFFFF"},
        {"scorewright --wait", "a number from 0 to 86400"},
        {"romsifter --wait", "a number from 0 to 86400"},
        {"samplewright --wait", "a number from 0 to 86400"},
        {"scorewright -W", "one of all, error, none"},
        {"scorewright --diagnostics", "one of json, text"},
        {"blockthaw --pitch", "a number from 1 to 0x3FFF"},
        {"blockthaw --loop", "a number from 0 to 0xFFFF"},
        {"blockthaw --adsr", "a number from 0 to 0xFFFF"},
        {"blockthaw --gain", "a number from 0 to 0xFF"},
        {"blockpress --rate", "a number from 1000 to 384000"},
        {"blockpress --loop", "a number, 0 or more"},
        {"blockpress --pitch", "a number from 1 to 0x3FFF, or a range LO-HI of them"},
        {"scorescribe -S", "a number"},
        {"scorescribe -I", "a number"},
        {"scorescribe -d", "a number"},
        {"scorescribe -i", "a number from 0 to 255 (0x00 to 0xFF)"},
        {"samplewright -s", "a number from 1 to 62 (0x01 to 0x3E)"},
        {"samplewright -o", "a number from 0x1 to 0x3FFFFF or same, auto"},
        {"samplewright --loop", "a number from 0 to 0xFFFF"},
        {"samplewright --pitch", "a number from 0 to 0xFFFF"},
        {"samplewright --adsr", "a number from 0 to 0xFFFF"},
        {"soundtrack --loops", "a number from 1 to 1000"},
        {"soundtrack --octave-step", "one of up, down"},
        {"soundtrack --grid", "one of 64, 48, both"},
    };
    // One empty directory serves all the runs: a bad value has to end a run before it looks for a
    // file, so none is needed.
    support::TempDir dir;
    // The options come from the same tables that document the programs, so a newly documented
    // option with a number or a choice is tested without being added to a list of runs.
    for (const io::ProgramDoc* doc : shell_docs::program_docs()) {
        std::string program(doc->name);
        for (const io::OptionDoc& option : doc->options) {
            // A row that shows a value must read one, or its value would be taken for a path.
            if (!option.short_name.empty() || !option.long_name.empty()) {
                // The two sides must agree: a flag shows no value, and any other kind shows one.
                // Rows with neither a short nor a long name are skipped, as there is no option to
                // check.
                EXPECT_EQ(option.kind == io::ValueKind::flag, option.value.empty())
                    << program << " " << option.long_name;
            }
            // A path can be any text, so "bogus" would not be refused there; flags take no value
            // at all.
            if (option.kind != io::ValueKind::number && option.kind != io::ValueKind::choice)
                continue;
            std::string name(option.short_name.empty() ? option.long_name : option.short_name);
            auto words = expected.find(program + " " + name);
            // ASSERT, because the entry is read further down. An option that is documented but
            // absent from the table above ends the test here, naming the program and the option.
            ASSERT_NE(words, expected.end()) << program << " " << name;
            // The separated form uses the short name where there is one, and the joined form
            // exists only for long names. For --rate, which has no short name, both forms are
            // tried with the long one.
            std::vector<std::vector<std::string>> forms = {{name, "bogus"}};
            if (!option.long_name.empty())
                forms.push_back({std::string(option.long_name) + "=bogus"});
            for (const auto& args : forms) {
                auto result = support::run_program(binaries.at(program), args, dir.path());
                // Two words mean the separated form. The message has to repeat the spelling that
                // was typed, so the joined form is reported under its long name, without the
                // equals sign and the value.
                std::string typed = args.size() == 2 ? name : std::string(option.long_name);
                // scorewright keeps its own text for a number that is none.
                bool own = program == "scorewright" && option.kind == io::ValueKind::number;
                // For a bad number scorewright prints its own line on standard output in addition
                // to the common text on standard error. Its choice options, -W and --diagnostics,
                // leave standard output empty like the other programs.
                EXPECT_EQ(result.out,
                          own ? "\nInvalid number 'bogus' after '" + typed + "'.\n" : "")
                    << program << " " << args[0];
                EXPECT_EQ(result.err, program + ": invalid value 'bogus' after '" + typed +
                                          "': " + words->second + "\n");
                EXPECT_EQ(result.status, 255) << program << " " << args[0];
            }
        }
    }
}

// A mistyped option is named with the one it most likely meant, a repeated one with both
// values, and options that -f ignores are named: all on standard error, standard output as
// it always was.
TEST(IoCommandLine, MistakesAreNamedOnStandardError) {
    // What scorewright prints for the one-note song that each case finds in song.mml.
    const std::string compiled =
        "\nParsing header...\n\nParsing channel 1...\nChannel length: 16 \nWriting SPC "
        "header bytes...\n";
    // A suggestion keeps the value that was typed, as in --spc-index=3, and -F gets none. Programs
    // differ on repeats: scorewright and blockpress warn and use the last value, while scorescribe
    // and samplewright refuse, even when both values are equal. A repeat is recognised across
    // spellings, such as -m and --mml-file. The ignored options are listed in a fixed order, not
    // in the order typed.
    const std::vector<std::pair<const char*, Case>> cases = {
        {SCOREWRIGHT_BIN,
         {{"--mml-flie", "song.mml"},
          "\nUnkonwn option: '--mml-flie'.\n",
          "scorewright: '--mml-flie' is not an option; did you mean '--mml-file'?\n",
          255}},
        {SCOREWRIGHT_BIN,
         {{"--spc_index=3"},
          "\nUnkonwn option: '--spc_index=3'.\n",
          "scorewright: '--spc_index=3' is not an option; did you mean '--spc-index=3'?\n",
          255}},
        {SCOREWRIGHT_BIN, {{"-F"}, "\nUnkonwn option: '-F'.\n", "", 255}},
        {SCOREWRIGHT_BIN,
         {{"-f", "-m", "x.mml", "-i", "1", "-r", "a.rom", "--mml-file=song.mml", "-o", "5",
           "--spc-index", "2", "-L"},
          compiled,
          "scorewright: warning: --mml-file given twice ('x.mml', then 'song.mml'); using "
          "'song.mml'\n"
          "scorewright: warning: --spc-index given twice ('1', then '2'); using '2'\n"
          "scorewright: warning: -f writes out/spc/NN files; ignoring -r, -L, -o\n",
          0}},
        {SCOREWRIGHT_BIN,
         {{"-f", "-m", "song.mml", "-i", "2", "--volume"},
          "",
          "scorewright: missing value after '--volume': a number from 0 to 0xFFFF\n",
          255}},
        {ROMSIFTER_BIN,
         {{"--lsit"},
          "\nUnable to open rom file '--lsit'!\n",
          "romsifter: warning: '--lsit' is not an option; did you mean '--list'? (taken as a "
          "path)\nromsifter: --lsit: No such file or directory\n",
          255}},
        {BLOCKPRESS_BIN,
         {{"in.wav", "out.brr", "--rate", "16000", "--rate=32000"},
          "",
          "blockpress: warning: --rate given twice ('16000', then '32000'); using '32000'\n",
          0}},
        {SCORESCRIBE_BIN,
         {{"--anotate", "song"},
          "",
          "scorescribe: '--anotate' is not an option; did you mean '--annotate'?\n",
          255}},
        {SCORESCRIBE_BIN,
         {{"out/spc/02", "--output", "a.mml", "-o", "b.mml"},
          "",
          "scorescribe: -o given twice ('a.mml', then 'b.mml'); give it once\n",
          255}},
        {SCORESCRIBE_BIN,
         {{"out/spc/02", "-o"}, "", "scorescribe: missing value after '-o': a path\n", 255}},
        {SAMPLEWRIGHT_BIN,
         {{"-r", "a.rom", "-s", "1", "--sample", "1", "-o", "same", "in.brr"},
          "",
          "samplewright: --sample given twice ('1', then '1'); give it once\n",
          255}},
    };
    for (const auto& [program, c] : cases) {
        support::TempDir dir;
        // Needed by the -f case, which succeeds and writes its file there.
        fs::create_directories(dir / "out/spc");
        support::write_text(dir / "song.mml", "c;");
        // At 44100 Hz, so the blockpress case would also warn about the pitch if its --rate were
        // not applied; the expected text holds the warning about the repeat alone.
        support::write_bytes(dir / "in.wav", wav_of(1, 16, 44100, 64));
        auto result = support::run_program(program, c.args, dir.path());
        EXPECT_EQ(result.out, c.out) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_EQ(result.status, c.status) << c.args[0];
        // out/spc/02 is never created for the scorescribe cases, yet their errors speak only of
        // -o: the command line is judged before the input is read, and neither output name may
        // appear.
        EXPECT_FALSE(fs::exists(dir / "a.mml") || fs::exists(dir / "b.mml")) << c.args[0];
    }
}

// The three later programs answer an unknown option in one text, on standard error alone, with
// the option it most likely meant or the way to the list; the run stops before it reads or
// writes anything, wherever the option stands.
TEST(IoCommandLine, LaterProgramsRefuseAnUnknownOptionAlike) {
    // There is no field for standard output or status, because those are the same for each case:
    // nothing, and 255.
    struct Unknown {
        const char* program;
        std::vector<std::string> args;
        std::string err;
    };
    // The unknown option stands first in some cases and last in others. A near miss such as
    // --forse gets a suggestion, while a word with no close match, such as --colour, is answered
    // with the way to the list.
    const std::vector<Unknown> cases = {
        {SCORESCRIBE_BIN,
         {"-r", "game.rom", "-L", "-i", "0", "--anotate"},
         "scorescribe: '--anotate' is not an option; did you mean '--annotate'?\n"},
        {SCORESCRIBE_BIN,
         {"-x", "-r", "game.rom", "-L", "-i", "0"},
         "scorescribe: '-x' is not an option; scorescribe --help lists the options\n"},
        {SAMPLEWRIGHT_BIN,
         {"-r", "game.rom", "-s", "1", "-o", "same", "in.brr", "--forse"},
         "samplewright: '--forse' is not an option; did you mean '--force'?\n"},
        {SAMPLEWRIGHT_BIN,
         {"--colour", "-r", "game.rom", "-s", "1", "-o", "same", "in.brr"},
         "samplewright: '--colour' is not an option; samplewright --help lists the options\n"},
        {SOUNDTRACK_BIN,
         {"build", "m.toml", "-r", "game.rom", "--dryrun"},
         "soundtrack: '--dryrun' is not an option; did you mean '--dry-run'?\n"},
        {SOUNDTRACK_BIN,
         {"export", "game.rom", "music", "--mml_file=x"},
         "soundtrack: '--mml_file=x' is not an option; soundtrack --help lists the options\n"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        // The ROM, the sample file and the manifest named in the commands all exist, so the
        // refusal cannot come from a missing file.
        support::RomImage image;
        image.song_count(1).song(0, 0x90000, Bytes{39, 0});
        // ASSERT, since the comparison with the ROM after the run would say nothing if it had not
        // been written.
        ASSERT_TRUE(image.write((dir / "game.rom").string()));
        support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01, 0)}));
        support::write_text(dir / "m.toml", "");
        auto result = support::run_program(c.program, c.args, dir.path());
        EXPECT_EQ(result.out, "") << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, 255) << c.err;
        // Compared with the bytes in memory, not with a copy of the file, so any write to the ROM
        // by the program shows up.
        EXPECT_EQ(support::read_bytes(dir / "game.rom"), image.bytes()) << c.err;
        // The target directory of the export case; it must not be created before the options are
        // accepted.
        EXPECT_FALSE(fs::exists(dir / "music")) << c.err;
    }
}

// --long=VALUE and the hyphenated long names do what the other spellings do.
TEST(IoCommandLine, EqualsFormsAndHyphenatedNames) {
    // The steps share one directory and build on each other: scorescribe reads the file
    // scorewright wrote, and blockthaw reads the one from blockpress, so their order matters.
    support::TempDir dir;
    fs::create_directories(dir / "out/spc");
    support::write_text(dir / "song.mml", "c d;");
    support::write_bytes(dir / "in.wav", wav_of(1, 16, 44100, 640));
    // Runs that must succeed without a word on standard error. The expectations do not stop the
    // test, so a failing step can also show up in the comparisons after it.
    auto run = [&](const char* program, std::vector<std::string> args) {
        auto result = support::run_program(program, args, dir.path());
        EXPECT_EQ(result.err, "") << args[0];
        EXPECT_EQ(result.status, 0) << args[0];
        return result.out;
    };
    run(SCOREWRIGHT_BIN, {"--individual-file", "--mml-file=song.mml", "--spc-index=0x13"});
    // The index is given as 0x13 and the file is named by its two hexadecimal digits, without the
    // prefix.
    EXPECT_EQ(support::read_bytes(dir / "out/spc/13").size(), 41u);
    run(SCORESCRIBE_BIN, {"out/spc/13", "--output=a.mml"});
    run(SCORESCRIBE_BIN, {"out/spc/13", "-o", "b.mml"});
    // The two spellings write to different names, so that the second run cannot hide the first by
    // overwriting it.
    EXPECT_EQ(support::read_text(dir / "a.mml"), support::read_text(dir / "b.mml"));
    // Two empty files would also be equal, so this makes sure that a note was written.
    EXPECT_NE(support::read_text(dir / "a.mml").find("c"), std::string::npos);

    run(BLOCKPRESS_BIN, {"in.wav", "eq.brr", "--rate=32000"});
    run(BLOCKPRESS_BIN, {"--rate", "32000", "in.wav", "apart.brr"});
    // Equality alone would also hold if both runs ignored the rate; the size check that follows
    // rules that out.
    EXPECT_EQ(support::read_bytes(dir / "eq.brr"), support::read_bytes(dir / "apart.brr"));
    // 640 bytes are 320 samples, which fill 20 blocks and take 182 bytes with the prefix. At 32000
    // Hz they become 320 x 32000 / 44100 = 232.2, rounded up to 233, which fit into 15 blocks, so
    // a smaller file proves that the rate was applied.
    EXPECT_LT(support::read_bytes(dir / "eq.brr").size(), 2 + 9 * 20u); // 320 -> 233 samples
    // Decoded twice from the same file, so a difference can only come from how --pitch was
    // written.
    run(BLOCKTHAW_BIN, {"eq.brr", "eq.wav", "--pitch=0x800"});
    run(BLOCKTHAW_BIN, {"eq.brr", "apart.wav", "--pitch", "0x800"});
    EXPECT_EQ(support::read_bytes(dir / "eq.wav"), support::read_bytes(dir / "apart.wav"));

    // Hyphens and underscores are mixed on purpose. The refusal needs both --game_layout and
    // --spc-table-offset to have been understood, since it sets the layout's own address against
    // the 0 that was given.
    auto refused = support::run_program(SCORESCRIBE_BIN,
                                        {"--rom-file=none.rom", "--spc-table-offset=0",
                                         "--instrument_table_offset", "0", "--drum-table-offset",
                                         "0", "--spc-index=1", "--game_layout"},
                                        dir.path());
    EXPECT_EQ(refused.out, "");
    // none.rom does not exist and is not mentioned, so the conflict is found before the ROM is
    // opened.
    EXPECT_EQ(refused.err, "\nThe game layout (-L) has this table at 0x70D18, not at 0x0 (-S).\n");
    refused = support::run_program(
        SAMPLEWRIGHT_BIN,
        {"--rom-file=none.rom", "--sample=1", "--offset=0x1000", "--dry_run", "x"}, dir.path());
    // The complaint about the file x shows that the options before it were all accepted and that x
    // was taken as the path. The ROM is missing too, but the sample file is read first.
    EXPECT_EQ(refused.err, "\nUnable to read sample file 'x'!\nsamplewright: x: No such file or "
                           "directory\n");
}

} // namespace
