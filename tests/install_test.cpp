// `cmake --install` puts runnable programs and the documents into a prefix.
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToolkitInstall, InstalledProgramsRun) {
    support::TempDir prefix;
    auto install = support::run_program(
        CMAKE_BIN, {"--install", BUILD_DIR, "--prefix", prefix.path().string()}, prefix.path());
    // The prefix is a fresh directory, so whatever the loop finds there came from this install.
    // `cmake --install` builds nothing: BUILD_DIR must already hold the finished programs, and a
    // failure here ends the test before every later check fails too.
    ASSERT_EQ(install.status, 0) << install.out;
    for (const char* program : {"scorewright", "romsifter", "blockthaw", "blockpress",
                                "scorescribe", "samplewright", "soundtrack"}) {
        auto result =
            support::run_program((prefix / "bin" / program).string(), {"--version"}, prefix.path());
        // The whole output is compared, newline included, so a new version number must be changed
        // in this literal as well.
        EXPECT_EQ(result.out, std::string(program) + " 1.1.0\n");
        EXPECT_EQ(result.status, 0) << program;
        // Its manual page and bash completion, where man and bash-completion look.
        const std::string generated = std::string(BUILD_DIR) + "/shell_docs/generated/";
        // The expected text comes from the build tree's generated copy, so a reworded page or
        // completion needs no change here.
        EXPECT_EQ(support::read_text(prefix / "share/man/man1" / (std::string(program) + ".1")),
                  support::read_text(generated + "man1/" + program + ".1"));
        EXPECT_EQ(support::read_text(prefix / "share/bash-completion/completions" / program),
                  support::read_text(generated + "completions/" + program));
    }
    const auto docs = prefix / "share/doc/snes_music_toolkit";
    EXPECT_EQ(support::read_text(docs / "score-language.md"),
              support::read_text(std::string(SOURCE_DIR) + "/docs/score-language.md"));
    EXPECT_EQ(support::read_text(docs / "README.md"),
              support::read_text(std::string(SOURCE_DIR) + "/README.md"));
}

} // namespace
