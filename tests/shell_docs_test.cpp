// The manual pages and bash completions come from the same option tables as --help: every
// option a help text lists is in the program's completion and manual page, and the
// completion offers the right words in a real bash.
#include "shell_docs/program_docs.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kGenerated = std::string(BUILD_DIR) + "/shell_docs/generated";

struct Program {
    const char* name;
    const char* binary;
};
const Program kPrograms[] = {
    {"scorewright", SCOREWRIGHT_BIN}, {"romsifter", ROMSIFTER_BIN},
    {"blockthaw", BLOCKTHAW_BIN},     {"blockpress", BLOCKPRESS_BIN},
    {"scorescribe", SCORESCRIBE_BIN}, {"samplewright", SAMPLEWRIGHT_BIN},
};

// The option words of the help text's option rows ("  -m, --mml_file PATH   ...").
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    const std::regex row(R"(^ {2,6}(-[-A-Za-z0-9_]+)(, (--[-A-Za-z0-9_]+))?)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        options.insert(m[1]);
        if (m[3].matched) options.insert(m[3]);
    }
    return options;
}

std::string unescaped_roff(std::string text) {
    for (auto at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
        text.erase(at, 1);
    return text;
}

TEST(ShellDocs, EveryHelpOptionIsInTheCompletionAndTheManualPage) {
    for (const Program& p : kPrograms) {
        support::TempDir dir;
        auto help = support::run_program(p.binary, {"--help"}, dir.path());
        ASSERT_EQ(help.status, 0) << p.name;
        auto options = help_options(help.out);
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << p.name << ": " << line;
        EXPECT_GE(options.size(), 4u) << p.name << ": " << help.out;
        EXPECT_TRUE(options.count("--help") && options.count("-h") && options.count("--quiet"))
            << p.name;
        std::string completion = support::read_text(kGenerated + "/completions/" + p.name);
        std::string man = unescaped_roff(support::read_text(kGenerated + "/man1/" + p.name + ".1"));
        EXPECT_NE(man.find(".TH " +
                           [&] {
                               std::string upper = p.name;
                               for (char& ch : upper)
                                   ch = char(std::toupper(static_cast<unsigned char>(ch)));
                               return upper;
                           }() +
                           " 1"),
                  std::string::npos)
            << p.name;
        for (const std::string& option : options) {
            std::regex word("[ '|(]" + option + "[ '|)=]");
            EXPECT_TRUE(std::regex_search(completion, word)) << p.name << " completion: " << option;
            EXPECT_NE(man.find("\\fB" + option + "\\fR"), std::string::npos)
                << p.name << " manual page: " << option;
        }
    }
}

// The words a completion offers for a command line, cur being its last word.
std::string complete(const std::string& program, const std::vector<std::string>& words,
                     const std::filesystem::path& cwd) {
    std::string list;
    for (const auto& w : words) list += " '" + w + "'";
    std::string script = "source '" + kGenerated + "/completions/" + program + "'\nCOMP_WORDS=(" +
                         program + list + ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                         "\n_snes_toolkit_" + program +
                         "\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    support::write_text(cwd / "complete.sh", script);
    auto result = support::run_program("/bin/bash", {"complete.sh"}, cwd);
    EXPECT_EQ(result.err, "") << program;
    return result.out;
}

TEST(ShellDocs, CompletionOffersOptionsChoicesAndFilesOfTheRightKind) {
    support::TempDir dir;
    for (const char* name : {"song.mml", "game.rom", "voice.wav", "notes.txt"})
        support::write_text(dir / name, "");
    EXPECT_EQ(complete("blockpress", {"--r"}, dir.path()), "--rate\n--report\n");
    EXPECT_EQ(complete("scorewright", {"-W", ""}, dir.path()), "all\nerror\nnone\n");
    EXPECT_EQ(complete("scorewright", {"--diag"}, dir.path()),
              "--diagnostics=json\n--diagnostics=text\n");
    EXPECT_EQ(complete("scorewright", {"-m", ""}, dir.path()), "notes.txt\nsong.mml\n");
    EXPECT_EQ(complete("scorewright", {"-r", "g"}, dir.path()), "game.rom\n");
    EXPECT_EQ(complete("blockpress", {"-q", ""}, dir.path()), "voice.wav\n");
    EXPECT_EQ(complete("scorewright", {"-i", ""}, dir.path()), "\n"); // a number
}

TEST(ShellDocs, EveryProgramHasATable) {
    std::set<std::string> names;
    for (const auto* doc : shell_docs::program_docs()) names.insert(std::string(doc->name));
    for (const Program& p : kPrograms) EXPECT_TRUE(names.count(p.name)) << p.name;
}

} // namespace
