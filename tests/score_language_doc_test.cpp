// The score language reference describes every command of the compiler's table, so that the
// two cannot drift apart.
#include "scorewright/compiler.h"
#include "scorewright/diagnostics.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const std::string kReference = std::string(SOURCE_DIR) + "/docs/score-language.md";

// The text from a "## " heading up to the next one.
std::string section(const std::string& text, const std::string& heading) {
    auto begin = text.find("\n## " + heading + "\n");
    if (begin == std::string::npos) return {};
    auto end = text.find("\n## ", begin + 1);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(ScoreLanguageReference, DescribesEveryCommandToken) {
    const std::string text = support::read_text(kReference);
    const std::string commands = section(text, "Commands");
    ASSERT_FALSE(commands.empty()) << "no \"## Commands\" section";
    auto tokens = scorewright::command_tokens();
    ASSERT_FALSE(tokens.empty());
    for (auto token : tokens)
        EXPECT_NE(commands.find("`" + std::string(token) + "`"), std::string::npos)
            << "command " << token << " is not in the Commands section";
    // Notes, ties, rests and directives have sections of their own.
    const std::string notes = section(text, "Notes, ties and rests");
    for (const char* token : {"c", "d", "e", "f", "g", "a", "b", "^", "r"})
        EXPECT_NE(notes.find(std::string("| `") + token + "`"), std::string::npos) << token;
    const std::string header = section(text, "Header directives");
    for (const char* directive : {"### `#WAVE`", "### `#DRUM`"})
        EXPECT_NE(header.find(directive), std::string::npos) << directive;
}

// Each example of the warnings table compiles, with exactly the one warning it shows.
TEST(ScoreLanguageReference, EachWarningExampleWarnsOnce) {
    const std::string warnings = section(support::read_text(kReference), "Warnings");
    ASSERT_FALSE(warnings.empty()) << "no \"## Warnings\" section";
    std::istringstream rows(warnings);
    int examples = 0;
    for (std::string row; std::getline(rows, row);) {
        // | warning | `example` | what is written |
        auto second = row.find(" | `");
        if (!row.starts_with("| ") || second == std::string::npos) continue;
        auto end = row.find("` |", second);
        std::string score = row.substr(second + 4, end - second - 4);
        std::ostringstream out;
        scorewright::Compiler c(out, score);
        EXPECT_EQ(scorewright::compile_song(c), 0) << score;
        EXPECT_EQ(scorewright::warning_count(c), 1) << score;
        ++examples;
    }
    EXPECT_EQ(examples, 8);
}

TEST(ScoreLanguageReference, TheReadmeLinksIt) {
    EXPECT_NE(
        support::read_text(std::string(SOURCE_DIR) + "/README.md").find("(docs/score-language.md)"),
        std::string::npos);
}

} // namespace
