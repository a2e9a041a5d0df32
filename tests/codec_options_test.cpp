// The opt-in command line of blockthaw and blockpress: --help/--version, option parsing and
// its errors. What each option does is tested with its program (blockpress_test.cpp,
// blockthaw_test.cpp).
#include "formats/bytes.h"
#include "io/cli.h"
#include "sample_codec/codec_options.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace codec_fixtures;
namespace fs = std::filesystem;

// Each program runs in an empty scratch directory that must still be empty afterwards, so
// answering --help or --version may not create a file. The synopsis is compared whole, while the
// rest of the help text is only searched for the two things a reader relies on: an example and the
// pointer to the README.
TEST(SampleCodecHelp, HelpAndVersionAsTheOnlyArgument) {
    struct Case {
        const char* program;
        const char* name;
        const char* synopsis;
    };
    // Line breaks and indentation belong to the expected synopsis, so rewrapping the usage text in
    // a program means changing it here too.
    const Case cases[] = {
        {BLOCKTHAW_BIN, "blockthaw",
         "Usage: blockthaw [--dsp] [--interpolate] [--pitch P] [--loop BYTES]\n"
         "                 [--adsr WORD | --gain BYTE] [--seconds S] [--key-off S]\n"
         "                 [--loop-header] [--report] INPUT.brr OUTPUT.wav\n"},
        {BLOCKPRESS_BIN, "blockpress",
         "Usage: blockpress [-q | --as-heard] [--pitch P|LO-HI] [--rate HZ]\n"
         "                  [--loop SAMPLE [--loop-exact]] [--loop-header] [--report]\n"
         "                  INPUT.wav [OUTPUT.brr]\n"},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        auto help = support::run_program(c.program, {"--help"}, dir.path());
        EXPECT_EQ(help.status, 0) << c.name;
        // substr stops at the end of a shorter string, so help text that is cut short fails the
        // comparison instead of throwing.
        EXPECT_EQ(help.out.substr(0, std::string(c.synopsis).size()), c.synopsis);
        EXPECT_NE(help.out.find("Example:\n"), std::string::npos) << c.name;
        EXPECT_NE(help.out.find("README.md"), std::string::npos) << c.name;
        // Every line fits a terminal of 80 columns.
        std::istringstream lines(help.out);
        // getline drops the newline, so the limit of 80 applies to the printed characters alone.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << c.name << ": " << line;
        auto version = support::run_program(c.program, {"--version"}, dir.path());
        EXPECT_EQ(version.status, 0) << c.name;
        // The expected text comes from the same io function for both programs; only the name
        // passed in differs.
        EXPECT_EQ(version.out, io::version_text(c.name));
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
    }
}

// --help and -h anywhere; options after the paths; "--" before a path named like an option;
// a hyphen-leading word that is no option stays a path, with a warning that names the options.
TEST(SampleCodecCommandLine, OptionsStandAnywhere) {
    // The directory is shared by all the runs below, and in.wav is written only after the help
    // runs, which shows that --help and -h win over a path that does not exist.
    support::TempDir dir;
    for (auto args : {std::vector<std::string>{"--help", "out.brr"}, {"in.wav", "-h"}}) {
        auto help = press(dir, args);
        // rfind with position 0 can match only at the very start, so this is a starts-with test
        // that does not scan the whole text.
        EXPECT_EQ(help.out.rfind("Usage: blockpress", 0), 0u) << args[0];
        EXPECT_EQ(help.status, 0);
    }
    EXPECT_EQ(thaw(dir, {"in.brr", "out.wav", "--version"}).out, io::version_text("blockthaw"));
    // Silence, which the default encoder's end block loses without a word.
    support::write_bytes(dir / "-x.wav", wav_at(std::vector<std::int16_t>(16, 0), 32000));
    // With no output path the program appends .brr to the input name, hyphen included, which is
    // why the result is read back from -x.wav.brr.
    auto result = press(dir, {"-x.wav"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.err,
        "blockpress: warning: '-x.wav' is no option; taken as a path (options: "
        "--quality, --as-heard, --pitch, --rate, --loop, --loop-exact, --loop-header, --report, "
        "--quiet, --help, "
        "--version; write -- before a path that begins with -)\n");
    // 16 samples fill one block: a 2-byte prefix plus 9 bytes of block make 11.
    EXPECT_EQ(support::read_bytes(dir / "-x.wav.brr").size(), 11u);
    // After the paths an option is an option; after "--" it is a path.
    support::write_bytes(dir / "in.wav", wav_at(std::vector<std::int16_t>(16, 0), 32000));
    result = press(dir, {"in.wav", "--report", "-q"});
    EXPECT_NE(result.out.find("SNR"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::exists(dir / "in.wav.brr"));
    // Behind the double dash --report is the second path, so it names the output file, no report
    // is printed, and the word after it is the surplus third path.
    result = press(dir, {"in.wav", "--", "--report", "extra"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "blockpress: warning: ignoring extra argument 'extra'\n");
    EXPECT_EQ(support::read_bytes(dir / "--report").size(), 11u);
}

// Calls the parsers directly, without a process, so that the parsed fields can be checked one by
// one, defaults included.
TEST(SampleCodecOptions, ParsingTakesOptionsAnywhereUpToTheDoubleDash) {
    // The numbers come in both bases: 0x7D00 is 7 x 4096 + 13 x 256 = 32000. The last word stands
    // behind the double dash and must come out as a path.
    const std::vector<std::string> args = {"in",     "-q", "--rate",   "0x7D00", "out",
                                           "--loop", "17", "--report", "--",     "--dsp"};
    auto parsed = sample_codec::parse_press_options(args);
    EXPECT_FALSE(parsed.line.fault);
    // Paths keep the order they were typed in, however many options stand between them.
    EXPECT_EQ(parsed.paths(), (std::vector<std::string>{"in", "out", "--dsp"}));
    EXPECT_TRUE(parsed.options.quality);
    EXPECT_EQ(parsed.options.rate, 32000u);
    EXPECT_EQ(parsed.options.loop, 17u);
    EXPECT_TRUE(parsed.options.report);
    EXPECT_FALSE(parsed.options.as_heard);
    // No --pitch was given, so this is the default, and as_heard stays off with it.
    EXPECT_EQ(parsed.options.pitch, 0x1000u);
    // A pitch to aim at makes the encoder aim at what is heard.
    const std::vector<std::string> pitched = {"--pitch", "0x2000", "in"};
    auto aimed = sample_codec::parse_press_options(pitched);
    EXPECT_TRUE(aimed.options.as_heard);
    EXPECT_EQ(aimed.options.pitch, 0x2000u);

    // -q is an option of blockpress but not of blockthaw, so here it must end up among the paths
    // and also in hyphen_operands, the list of paths that look like options.
    const std::vector<std::string> thaw_args = {"--report", "x", "--dsp", "-q", "--quiet"};
    auto thaw_parsed = sample_codec::parse_thaw_options(thaw_args);
    EXPECT_EQ(thaw_parsed.paths(), (std::vector<std::string>{"x", "-q"}));
    EXPECT_EQ(thaw_parsed.line.hyphen_operands, std::vector<std::string>{"-q"});
    EXPECT_TRUE(thaw_parsed.options.dsp && thaw_parsed.options.report && thaw_parsed.quiet);
}

// Each case holds one bad or missing value, and the run must end with the reason on standard
// error, nothing on standard output and no output file.
TEST(SampleCodecOptions, BadValuesEndTheRunBeforeAnyFile) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // These endings start with the closing quote because each expected message is built up to the
    // option name and then joined to one of them.
    const std::string rate = "': a number from 1000 to 384000\n";
    const std::string loop = "': a number, 0 or more\n";
    const std::string pitch = "': a number from 1 to 0x3FFF, or a range LO-HI of them\n";
    // The limits are tried from just outside: 999 and 384001 for the rate, 4294967296 (2^32) for
    // the loop, 0 and 0x4000 for the pitch. An option takes the next word as its value even when
    // that is a path, as in --rate in.wav, and --rate= counts as an empty value, not as a missing
    // one.
    const Case cases[] = {
        {{"--rate"}, "blockpress: missing value after '--rate" + rate},
        {{"-q", "--loop"}, "blockpress: missing value after '--loop" + loop},
        {{"--rate", "abc", "in.wav", "out.brr"},
         "blockpress: invalid value 'abc' after '--rate" + rate},
        {{"--rate", "999", "in.wav", "out.brr"},
         "blockpress: invalid value '999' after '--rate" + rate},
        {{"--rate", "384001", "in.wav", "out.brr"},
         "blockpress: invalid value '384001' after '--rate" + rate},
        {{"--rate", "in.wav", "out.brr"},
         "blockpress: invalid value 'in.wav' after '--rate" + rate},
        {{"--rate=", "in.wav", "out.brr"}, "blockpress: invalid value '' after '--rate" + rate},
        {{"--loop", "-1", "in.wav", "out.brr"},
         "blockpress: invalid value '-1' after '--loop" + loop},
        {{"--loop", "4294967296", "in.wav", "out.brr"},
         "blockpress: invalid value '4294967296' after '--loop" + loop},
        {{"--loop=12x", "in.wav", "out.brr"},
         "blockpress: invalid value '12x' after '--loop" + loop},
        {{"--pitch", "0", "in.wav", "out.brr"},
         "blockpress: invalid value '0' after '--pitch" + pitch},
        {{"--pitch=0x4000", "in.wav", "out.brr"},
         "blockpress: invalid value '0x4000' after '--pitch" + pitch},
        // A range runs upwards, both ends within the register.
        {{"--pitch", "0x2000-0x0800", "in.wav", "out.brr"},
         "blockpress: invalid value '0x2000-0x0800' after '--pitch" + pitch},
        {{"--pitch", "0x0800-0x4000", "in.wav", "out.brr"},
         "blockpress: invalid value '0x0800-0x4000' after '--pitch" + pitch},
        {{"--pitch", "-0x2000", "in.wav", "out.brr"},
         "blockpress: invalid value '-0x2000' after '--pitch" + pitch},
        {{"--pitch", "0x0800-", "in.wav", "out.brr"},
         "blockpress: invalid value '0x0800-' after '--pitch" + pitch},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        // A readable input is present in each run, so a failure can only come from the option
        // value.
        support::write_bytes(dir / "in.wav", plain_wav(std::vector<std::int16_t>(64, 5)));
        auto result = press(dir, c.args);
        EXPECT_EQ(result.out, "") << c.args.size();
        EXPECT_EQ(result.err, c.err) << c.args.size();
        EXPECT_EQ(result.status, 255) << c.err;
        EXPECT_FALSE(fs::exists(dir / "out.brr")) << c.err;
    }
}

// Option values do not count as paths: 32000 belongs to --rate, which leaves blockpress without an
// input, and blockthaw has one path where it needs two. Both print their short usage text and end
// with status 0.
TEST(SampleCodecOptions, OptionsWithoutPathsPrintTheUsage) {
    support::TempDir dir;
    auto pressed = press(dir, {"--quality", "--rate", "32000"});
    EXPECT_EQ(pressed.out, "Usage: blockpress <input file> [output file]");
    EXPECT_EQ(pressed.status, 0);
    // in.brr does not exist, yet no error mentions it: the number of paths is checked before a
    // file is opened.
    auto thawed = thaw(dir, {"--dsp", "in.brr"});
    EXPECT_EQ(thawed.out, "Usage: blockthaw input_file output_file \n");
    EXPECT_EQ(thawed.status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
