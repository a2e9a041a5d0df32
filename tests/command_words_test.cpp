// Words on the command line as each program takes them: the empty word is an argument (a path,
// a command, an unknown option), never the name of an option.
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The two outputs are held to different standards: `out` must equal all of standard output, while
// `err_has` only has to occur somewhere in standard error.
struct WordCase {
    const char* program;
    Args args;
    std::string out;
    std::string err_has; // a part of standard error; empty: anything
};

TEST(ToolkitEmptyWord, IsAnArgumentInEveryProgram) {
    // The first three rows put the empty word alone, before the options and after them, and expect
    // the same complaint. In the third the ROM is missing too, yet the unknown option is what gets
    // reported, so words are judged before the check for required options.
    const WordCase cases[] = {
        {SCOREWRIGHT_BIN, {""}, "\nUnkonwn option: ''.\n", ""},
        {SCOREWRIGHT_BIN, {"", "-m", "s.mml"}, "\nUnkonwn option: ''.\n", ""},
        {SCOREWRIGHT_BIN, {"-m", "s.mml", ""}, "\nUnkonwn option: ''.\n", ""},
        {ROMSIFTER_BIN, {""}, "\nUnable to open rom file ''!\n", ""},
        {BLOCKTHAW_BIN, {"", "x.wav"}, "Unable to open file ''!\n", ""},
        {BLOCKPRESS_BIN, {"", "x.brr"}, "\nUnable to open input file ''!\n", ""},
        {SCORESCRIBE_BIN, {""}, "", "Unable to read song file ''!"},
        {SAMPLEWRIGHT_BIN, {"-r", "g.rom", "-s", "1", "-o", "0x1000", ""}, "", "sample file ''"},
        {SOUNDTRACK_BIN, {""}, "", "unknown command ''"},
        {SOUNDTRACK_BIN, {"build", "", "-r", "g.rom"}, "", "the manifest ''"},
        // An empty folder is no working directory to export into.
        {SOUNDTRACK_BIN, {"export", "g.rom", ""}, "", "'' is no folder"},
    };
    // One folder serves all the rows, so a file left behind by an early run is still there for the
    // checks after the loop.
    support::TempDir dir;
    support::write_text(dir.path() / "s.mml", "c;");
    support::write_bytes(dir.path() / "g.rom", std::vector<std::uint8_t>(0x1000));
    for (const auto& c : cases) {
        // The folder is also the working directory, so the bare names in the rows resolve here,
        // and so does any relative output path.
        auto result = support::run_program(c.program, c.args, dir.path());
        std::string name = std::filesystem::path(c.program).filename().string();
        // Rows with an empty `out` therefore require that nothing at all is printed on standard
        // output.
        EXPECT_EQ(result.out, c.out) << name;
        // Searching for an empty string succeeds at position 0, so rows without `err_has` pass
        // whatever standard error holds; the failure message shows it in full.
        EXPECT_NE(result.err.find(c.err_has), std::string::npos) << name << ": " << result.err;
        // On systems that keep eight bits of the exit status, a program returning -1 is also seen
        // as 255.
        EXPECT_EQ(result.status, 255) << name;
    }
    // An input that cannot be opened must leave no output file either: `x.wav` and `x.brr` are the
    // second words of the two rows whose input name is empty.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.brr"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "soundtrack.toml"));
}

} // namespace

// ---- The programs' own texts -------------------------------------------------------------

// The texts the programs have always printed, each where it has always gone: on standard
// output, and never on standard error.
struct TextCase {
    const char* program;
    Args args;
    // Looked for as a part of the output, so several rows can run the same command and each pin
    // one line of it. It must not be empty: an empty text is found in any string, and the check on
    // standard error would then fail.
    const char* text;
    // Joined to the temporary folder's path; the empty default adds no folder name, so such a row
    // runs in the temporary folder itself.
    const char* cwd = ""; // a folder of its own: "bare" has no out/, "drum" a folder as 05.drum
};

// Lays out the inputs so that a run gets past the earlier steps and stops, or finishes, at the one
// its row is about. Names in the table depend on this layout, `../ok.mml` for rows run one folder
// down included.
void prepare_text_fixture(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    fs::create_directories(dir / "bare");
    // Creating this path also creates `drum/out/spc`, so `05.instrument` can be opened there and
    // the run reaches the drum set file.
    fs::create_directories(dir / "drum/out/spc/05.drum"); // no file can take its name
    // One score with a `$` and both loop forms, so that the channel loop, loop begin and loop end
    // messages all come from the same input.
    support::write_text(dir / "ok.mml", "c4 $ [2 c4] /:2 d4 :/;");
    support::write_text(dir / "empty.mml", "");
    // No closing `;`: the two characters take columns 1 and 2, so the end of the file is reported
    // at column 3.
    support::write_text(dir / "open.mml", "c4");
    support::write_text(dir / "illegal.mml", "A;");
    support::write_text(dir / "unhandled.mml", "l8;");
    // Large enough for the offsets in `rom`, the highest of which is 0x400.
    support::write_bytes(dir / "rom.bin", std::vector<std::uint8_t>(0x1000));
    std::vector<std::uint8_t> game(0x100000);
    game[0x70AE9] = 1;                                                // one song,
    // Low byte first, the three bytes make 0xC80000; less 0xC00000 that is offset 0x80000, inside
    // the 0x100000 bytes of the image.
    game[0x70D18] = 0x00, game[0x70D19] = 0x00, game[0x70D1A] = 0xC8; // at 0x80000
    support::write_bytes(dir / "game.rom", game);
    // The same image where there is no `out` folder: the ROM opens, and the first file to be
    // created fails.
    support::write_bytes(dir / "bare/game.rom", game);
    // Two prefix bytes, then one nine-byte block of silence whose header, 1, has the end flag set.
    // The input is valid, so the row with `no/x.wav` fails on the output path.
    support::write_bytes(dir / "one.brr", {9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    // 14 samples are fewer than the 16 that one BRR block holds.
    support::write_bytes(dir / "short.wav",
                         codec_fixtures::plain_wav(std::vector<std::int16_t>(14)));
    // 64 samples fill four blocks exactly, so only the output path can stop the row that uses
    // them.
    std::vector<std::int16_t> samples(64);
    support::write_bytes(dir / "ok.wav", codec_fixtures::plain_wav(samples));
    // 58241 is 3640 x 16 + 1, one sample more than 3640 full blocks. A 3641st block would bring
    // the data to 3641 x 9 = 32769 bytes.
    support::write_bytes(dir / "long.wav",
                         codec_fixtures::plain_wav(std::vector<std::int16_t>(58241)));
}

TEST(ToolkitFixedTexts, StayOnStandardOutputWordForWord) {
    // A complete command line. The score's name has to stay the second word, because `with`
    // replaces it by position.
    const Args rom = {"-m", "ok.mml", "-r", "rom.bin", "-S", "0x100",
                      "-I", "0x200",  "-o", "0x400",   "-i", "0"};
    // Works on a copy, so `rom` stays as it is for the next row: `with("open.mml")` gives `-m
    // open.mml -r rom.bin` and the rest unchanged.
    auto with = [&](const char* mml) {
        Args args = rom;
        args[1] = mml;
        return args;
    };
    // The rows on unspecified options add one option at a time and so fix the order of the checks:
    // with only `-m` and `-r` given, four required values are missing, and the SPC table offset is
    // the one named. `-d` is optional and has no such row.
    const TextCase cases[] = {
        {SCOREWRIGHT_BIN,
         {},
         "\nWarning: Backup your files before proceeding.\nUsage:\nscorewright [options]\n"
         "Options:-m, --mml_file <path>   Input MML file path.\n"
         "-r, --rom_file <path>   ROM file path.\n"
         "-I, --instrument_table_offset <number>   Instrument table offset in the rom.\n"
         "-d, --drum_table_offset <number>   Drum set table offset in the rom, optional.\n"
         "-S, --spc_table_offset <number>   SPC tale offset in the rom.\n"
         "-o, --spc_offset <number>   Position of the spc data you want to put at.\n"
         "-i, --spc_index <number>   SPC index in the rom.\n"
         "-f, --individual_file  Output as files.\n"},
        {SCOREWRIGHT_BIN, {"-m"}, "\nMissing MML file after '-m'.\n"},
        {SCOREWRIGHT_BIN, {"--rom_file"}, "\nMissing rom file after '--rom_file'.\n"},
        {SCOREWRIGHT_BIN, {"-I"}, "\nMissing instrument table offset after '-I'.\n"},
        {SCOREWRIGHT_BIN, {"-d"}, "\nMissing drum set table offset after '-d'.\n"},
        {SCOREWRIGHT_BIN, {"-S"}, "\nMissing SPC table offset after '-S'.\n"},
        {SCOREWRIGHT_BIN, {"-o"}, "\nMissing SPC offset after '-o'.\n"},
        {SCOREWRIGHT_BIN, {"-i"}, "\nMissing SPC indexffset after '-i'.\n"},
        {SCOREWRIGHT_BIN, {"-x"}, "\nUnkonwn option: '-x'.\n"},
        {SCOREWRIGHT_BIN, {"-o", "12abc"}, "\nInvalid number '12abc' after '-o'.\n"},
        {SCOREWRIGHT_BIN, {"-f"}, "\nMML file is not specified!\n"},
        {SCOREWRIGHT_BIN, {"-m", "ok.mml"}, "\nROM file is not specified!\n"},
        {SCOREWRIGHT_BIN,
         {"-m", "ok.mml", "-r", "rom.bin"},
         "\nSPC table offset is not specified!\n"},
        {SCOREWRIGHT_BIN,
         {"-m", "ok.mml", "-r", "rom.bin", "-S", "0"},
         "\nInstrument table offset is not specified!\n"},
        {SCOREWRIGHT_BIN,
         {"-m", "ok.mml", "-r", "rom.bin", "-S", "0", "-I", "0x100"},
         "\nSPC offset is not specified!\n"},
        {SCOREWRIGHT_BIN,
         {"-m", "ok.mml", "-r", "rom.bin", "-S", "0", "-I", "0x100", "-o", "0x200"},
         "\nSPC index is not specified!\n"},
        {SCOREWRIGHT_BIN, with("none.mml"), "\nFailed to load MML file 'none.mml'!\n"},
        {SCOREWRIGHT_BIN,
         {"-f", "-i", "5", "-m", "../ok.mml"},
         "Unable to open instrument file 'out/spc/05.instrument'!",
         "bare"},
        {SCOREWRIGHT_BIN,
         {"-f", "-i", "5", "-m", "../ok.mml"},
         "Unable to open drum set file 'out/spc/05.drum'!",
         "drum"},
        {SCOREWRIGHT_BIN,
         {"-m", "../ok.mml", "-r", "none.rom", "-S", "0", "-I", "0x100", "-o", "0x200", "-i", "0"},
         "Unable to open rom/output file 'none.rom'!",
         "bare"},
        {SCOREWRIGHT_BIN, with("ok.mml"), "\nParsing header...\n"},
        {SCOREWRIGHT_BIN, with("ok.mml"), "\nParsing channel 1...\n"},
        {SCOREWRIGHT_BIN, with("ok.mml"), "Channel loop at 16 "},
        {SCOREWRIGHT_BIN, with("ok.mml"), "Begin loop at 16 "},
        {SCOREWRIGHT_BIN, with("ok.mml"), "End loop at 48 "},
        {SCOREWRIGHT_BIN, with("ok.mml"), "Channel length: "},
        {SCOREWRIGHT_BIN, with("ok.mml"), "\nWriting SPC header bytes...\n"},
        {SCOREWRIGHT_BIN, with("empty.mml"),
         "\nSyntax error at line 1, col 1: '' while parsing header section.\n"},
        {SCOREWRIGHT_BIN, with("open.mml"),
         "\nSyntax error at line 1, col 3: 'EOF' while parsing channel 1.\n"},
        {SCOREWRIGHT_BIN, with("illegal.mml"), "\nIllegal command 'A': line 1, col 1\n"},
        {SCOREWRIGHT_BIN, with("unhandled.mml"), "Unhandled command 'l'."},
        {ROMSIFTER_BIN, {}, "\nUsage: romsifter rom_path\n"},
        {ROMSIFTER_BIN, {"none.rom"}, "\nUnable to open rom file 'none.rom'!\n"},
        {ROMSIFTER_BIN,
         {"game.rom"},
         "\nDumping spc data...done!\n\nDumping instrument table...done!\n\nDumping drum "
         "set...done!\n\nDumping volume data...done!\n\nDump samples...done!\n\nDumping sampel "
         "loop points...done!\n\nDumping sampel pitch correction...done!\n\nDumping sampel "
         "ADSR...done!\n"},
        {ROMSIFTER_BIN,
         {"game.rom"},
         "\nDumping spc data...Unable to create file 'out/spc/00'!\n",
         "bare"},
        {BLOCKTHAW_BIN, {}, "Usage: blockthaw input_file output_file \n"},
        {BLOCKTHAW_BIN, {"none.brr", "x.wav"}, "Unable to open file 'none.brr'!\n"},
        {BLOCKTHAW_BIN, {"one.brr", "no/x.wav"}, "Unable to open file 'no/x.wav'!\n"},
        {BLOCKPRESS_BIN, {}, "Usage: blockpress <input file> [output file]"},
        {BLOCKPRESS_BIN, {"none.wav"}, "\nUnable to open input file 'none.wav'!\n"},
        {BLOCKPRESS_BIN, {"short.wav"}, "\nInput file is too short!\n"},
        {BLOCKPRESS_BIN,
         {"long.wav", "long.brr"},
         "\nWarning: Input file is too long, extra data will be truncated!\n"},
        {BLOCKPRESS_BIN, {"ok.wav", "no/x.brr"}, "\nUnable to open output file 'no/x.brr'!\n"},
    };
    support::TempDir dir;
    prepare_text_fixture(dir.path());
    for (const auto& c : cases) {
        // Rows run in table order on shared files, so what one run writes is there for the next.
        // The exit status is not compared here, since the table mixes runs that succeed with runs
        // that fail.
        auto result = support::run_program(c.program, c.args, dir.path() / c.cwd);
        std::string name = std::filesystem::path(c.program).filename().string();
        EXPECT_NE(result.out.find(c.text), std::string::npos)
            << name << " should print on standard output: " << c.text
            << "\nit printed: " << result.out;
        // Needed beside the check above, which would also pass if the text were printed on both
        // streams.
        EXPECT_EQ(result.err.find(c.text), std::string::npos) << name << ": " << c.text;
    }
}
