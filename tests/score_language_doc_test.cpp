// The score language reference describes every command of the compiler's table, so that the
// two cannot drift apart.
#include "scorewright/compiler.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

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

TEST(ScoreLanguageReference, TheReadmeLinksIt) {
    EXPECT_NE(
        support::read_text(std::string(SOURCE_DIR) + "/README.md").find("(docs/score-language.md)"),
        std::string::npos);
}

} // namespace
