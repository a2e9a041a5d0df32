// --help and --version: a usage text and the toolkit's version, exit status 0. Programs whose
// arguments are paths know them only as the sole argument.
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct InfoCase {
    const char* program;
    Args args;
    const char* first_line;
};

TEST(ToolkitHelpAndVersion, AnswerWithStatusZero) {
    const InfoCase cases[] = {
        {SCOREWRIGHT_BIN,
         {"--help"},
         "Usage: scorewright -m SCORE -r ROM -I N -S N -o N -i N [-d N] [-v | -n]"},
        // Wherever an option can stand, also after others; a value is a value, though.
        {SCOREWRIGHT_BIN,
         {"-f", "-m", "--help", "--help"},
         "Usage: scorewright -m SCORE -r ROM -I N -S N -o N -i N [-d N] [-v | -n]"},
        {SCOREWRIGHT_BIN, {"--version"}, "scorewright 1.1.0"},
        {ROMSIFTER_BIN, {"--help"}, "Usage: romsifter ROM_IMAGE"},
        {ROMSIFTER_BIN, {"--version"}, "romsifter 1.1.0"},
    };
    support::TempDir dir;
    for (const auto& c : cases) {
        auto result = support::run_program(c.program, c.args, dir.path());
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.first_line) << c.args[0];
        EXPECT_EQ(result.status, 0) << c.first_line;
    }
}

TEST(ToolkitHelpAndVersion, ScorewrightHelpNamesEveryOption) {
    support::TempDir dir;
    auto help = support::run_program(SCOREWRIGHT_BIN, {"--help"}, dir.path()).out;
    for (const char* option :
         {"-m, --mml-file PATH", "-r, --rom-file PATH", "-I, --instrument-table-offset N",
          "-d, --drum-table-offset N", "-S, --spc-table-offset N", "-o, --spc-offset N",
          "-i, --spc-index N", "-f, --individual-file", "-v, --verbose", "-n, --dry-run",
          "-L, --game-layout", "--volume N", "--force", "--help", "--version",
          "Example:", "docs/score-language.md"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Only a sole --help is a request: with anything after it, it is a path like any other.
// -h is --help for every program, and both stand anywhere; after "--" they are paths.
TEST(ToolkitHelpAndVersion, RomsifterTakesThemAnywhere) {
    support::TempDir dir;
    auto result = support::run_program(ROMSIFTER_BIN, {"game.rom", "-h"}, dir.path());
    EXPECT_EQ(result.out.rfind("Usage: romsifter ROM_IMAGE\n", 0), 0u) << result.out;
    EXPECT_EQ(result.status, 0);
    result = support::run_program(ROMSIFTER_BIN, {"--", "--version"}, dir.path());
    EXPECT_EQ(result.out, "\nUnable to open rom file '--version'!\n");
    EXPECT_EQ(result.err, "romsifter: --version: No such file or directory\n");
    EXPECT_EQ(result.status, 255);
}

} // namespace
