// Every program's command line as a user types it: argument lists against the standard
// output (as the programs have always printed it), the standard error (reasons, warnings)
// and the exit status. Options stand before or after the paths, "--" ends them, -h is --help.
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace codec_fixtures;

struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// Runs each case in its own directory, made ready by `prepare`.
template <class Prepare>
void run_cases(const char* program, const std::vector<Case>& cases, Prepare prepare) {
    for (const Case& c : cases) {
        support::TempDir dir;
        prepare(dir.path());
        auto result = support::run_program(program, c.args, dir.path());
        std::string args;
        for (const auto& a : c.args) args += " " + a;
        EXPECT_EQ(result.out, c.out) << args;
        EXPECT_EQ(result.err, c.err) << args;
        EXPECT_EQ(result.status, c.status) << args;
    }
}

const std::string kThawUsage = "Usage: blockthaw input_file output_file \n";

// Two blocks of a sample, the second cut 5 bytes short and neither with the end flag.
Bytes cut_brr() {
    Bytes bytes = cat({u16(18), brr_block(0x10, 0x11), brr_block(0x10, 0x22)});
    bytes.resize(bytes.size() - 5);
    return bytes;
}

TEST(CommandLine, Blockthaw) {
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
         "--interpolate, --pitch, --report, --quiet, --help, --version; write -- before a path "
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
        support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01, 0x12)}));
        support::write_bytes(dir / "cut.brr", cut_brr());
        support::write_bytes(dir / "prefix.brr", u16(0));
        support::write_bytes(dir / "tone.wav", plain_wav(std::vector<std::int16_t>(16, 3)));
        fs::create_directory(dir / "adir");
    });
}

TEST(CommandLine, BlockthawWritesTheCompleteBlocksOfACutFile) {
    support::TempDir dir;
    support::write_bytes(dir / "cut.brr", cut_brr());
    ASSERT_EQ(support::run_program(BLOCKTHAW_BIN, {"cut.brr", "out.wav"}, dir.path()).status, 0);
    EXPECT_EQ(support::read_bytes(dir / "out.wav").size(), 44u + 2 * 16);
}

Bytes wav_of(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate, std::size_t bytes) {
    return riff_wave(
        {chunk("fmt ", fmt_fields(1, channels, bits, rate)), chunk("data", Bytes(bytes, 0))});
}

TEST(CommandLine, Blockpress) {
    const std::string pitch = "is sampled at 44100 Hz, not 32000 Hz: the sample will play at the "
                              "wrong pitch. To resample it: --rate 32000\n";
    const std::vector<Case> cases = {
        {{}, "Usage: blockpress <input file> [output file]", "", 0},
        {{"missing.wav"},
         "\nUnable to open input file 'missing.wav'!\n",
         "blockpress: missing.wav: No such file or directory\n",
         255},
        {{"deep.wav", "out.brr"},
         "\nInput file is not 16-bit PCM mono!\n",
         "blockpress: 'deep.wav' holds 24-bit stereo PCM at 44100 Hz; blockpress --rate 32000 "
         "deep.wav reads it as it is, mixes it down to mono and resamples it to 32000 Hz\n",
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
        support::write_bytes(dir / "deep.wav", wav_of(2, 24, 44100, 600));
        support::write_bytes(dir / "cd.wav", wav_of(1, 16, 44100, 64));
        support::write_bytes(dir / "ok.wav", wav_of(1, 16, 32000, 64));
        support::write_bytes(dir / "song.flac", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34});
        fs::create_directory(dir / "adir");
    });
}

std::string dumped() {
    std::string text;
    for (const char* stage :
         {"\nDumping spc data...", "\nDumping instrument table...", "\nDumping drum set...",
          "\nDumping volume data...", "\nDump samples...", "\nDumping sampel loop points...",
          "\nDumping sampel pitch correction...", "\nDumping sampel ADSR..."})
        text += std::string(stage) + "done!\n";
    return text;
}

TEST(CommandLine, Romsifter) {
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
    };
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
                  support::RomImage().song_count(1).write((dir / "game.rom").string());
              });
}

TEST(CommandLine, ScorescribeAndSamplewright) {
    run_cases(SCORESCRIBE_BIN,
              {{{"missing"},
                "\nUnable to read song file 'missing'!\n",
                "scorescribe: missing: No such file or directory\n",
                255}},
              [](const fs::path&) {});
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
    for (const char* program : {SCORESCRIBE_BIN, SAMPLEWRIGHT_BIN, ROMSIFTER_BIN}) {
        support::TempDir dir;
        auto help = support::run_program(program, {"-h"}, dir.path());
        EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << program;
        EXPECT_EQ(help.status, 0) << program;
    }
}

} // namespace
