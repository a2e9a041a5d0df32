/*
 * Runs short score texts through the tokenizer, the signed-argument reader and the test number
 * parsers, and compares tokens, places, messages and values with small tables. The token and
 * message tables go through one helper, which draws tokens from a fresh Compiler until the end or
 * an illegal character. The push-back and argument tests drive a Compiler themselves, since they
 * check the state one call leaves for the next.
 */
#include "score/compiler.h"
#include "tests/support/number_oracle.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using score::Compiler;

// Every token of a text as "text@line:col" (the column where it begins), "EOF" at the end,
// "ERROR" at an illegal character.
std::vector<std::string> tokens_of(const std::string& text, std::string* printed = nullptr) {
    std::ostringstream out;
    Compiler c(out, text);
    std::vector<std::string> tokens;
    for (int guard = 0; guard < 100; ++guard) {
        auto result = score::next_token(c);
        if (result != score::Scan::token) {
            // The buffer is kept here too: EOF, ERROR, or nothing after an unclosed brace. That
            // last case does not leave the loop, so the following call still has to give EOF.
            tokens.push_back(c.token_buf);
            if (result == score::Scan::illegal || c.token_is("EOF")) break;
            continue;
        }
        // col already stands behind the token, so the length is taken off: after the 16 of "l16"
        // it is 4, and 4 - 2 gives column 2.
        tokens.push_back(std::string(c.token_buf) + "@" + std::to_string(c.line) + ":" +
                         std::to_string(c.col - c.token_len));
    }
    if (printed != nullptr) *printed = out.str();
    return tokens;
}

struct TokenCase {
    const char* text;
    std::vector<std::string> tokens;
};

TEST(ScorewrightTokenizer, CutsTheLongestFormFirst) {
    // A tab counts as one column, a carriage return goes back to column 1 of the same line, and a
    // form feed starts a new line but keeps the column. Braces do not nest: in "{ { } c" the first
    // closing brace ends the skipped text.
    const TokenCase cases[] = {
        {"", {"EOF"}},
        {"c4", {"c@1:1", "4@1:2", "EOF"}},
        {"c+8", {"c@1:1", "+@1:2", "8@1:3", "EOF"}},
        {"l16", {"l@1:1", "16@1:2", "EOF"}},
        {"p05", {"p0@1:1", "5@1:3", "EOF"}},
        {"%d10", {"%d1@1:1", "0@1:4", "EOF"}},
        {"%d 1", {"%d@1:1", "1@1:4", "EOF"}},
        {"/: :/ /", {"/:@1:1", ":/@1:4", "/@1:7", "EOF"}},
        {"0x1fz", {"0x1f@1:1", "ERROR"}},
        {"0X1F", {"0@1:1", "ERROR"}},
        {"0x", {"0x@1:1", "EOF"}},
        {"#WAVE\t1", {"#WAVE@1:1", "1@1:7", "EOF"}},
        {"#DRUM c", {"#DRUM@1:1", "c@1:7", "EOF"}},
        {"#WAVE1", {"#@1:1", "ERROR"}},
        {"%K%k%A", {"%K@1:1", "%k@1:3", "%A@1:5", "EOF"}},
        {"v\n\tc", {"v@1:1", "c@2:2", "EOF"}},
        {"a\r\nb", {"a@1:1", "b@2:1", "EOF"}},
        {"a\rb", {"a@1:1", "b@1:1", "EOF"}},
        {"a\fb", {"a@1:1", "b@2:2", "EOF"}},
        {"a{x\ny}b", {"a@1:1", "b@2:3", "EOF"}},
        {"{ { } c", {"c@1:7", "EOF"}},
        {"c {open", {"c@1:1", "", "EOF"}},
        {"c;\n", {"c@1:1", ";@1:2", "EOF"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

TEST(ScorewrightTokenizer, ReportsAnIllegalCharacterWhereItStands) {
    // The place is that of the refused character: "#WAVE2" yields # as a token first, so the
    // message names W in column 2.
    const std::pair<const char*, const char*> cases[] = {
        {"c\nd\nA", "\nIllegal command 'A': line 3, col 1\n"},
        {"c :", "\nIllegal command ':': line 1, col 3\n"},
        {"%z", "\nIllegal command '%': line 1, col 1\n"},
        {"#WAVE2", "\nIllegal command 'W': line 1, col 2\n"},
    };
    for (const auto& [text, message] : cases) {
        std::string printed;
        tokens_of(text, &printed);
        EXPECT_EQ(printed, message) << text;
    }
}

TEST(ScorewrightTokenizer, RefusesLiteralsTooLongForTheTokenBuffer) {
    std::string printed;
    EXPECT_EQ(tokens_of("c " + std::string(255, '7'), &printed).back(), "EOF");
    EXPECT_EQ(printed, "");
    auto tokens = tokens_of("c\n  " + std::string(256, '7'), &printed);
    EXPECT_EQ(tokens.back(), "ERROR");
    EXPECT_EQ(printed, "\nToken too long: line 2, col 3\n");
    // The prefix counts towards the length: 2 + 254 is 256, one more than the longest literal
    // accepted above.
    tokens = tokens_of("0x" + std::string(254, 'f'), &printed);
    EXPECT_EQ(tokens.back(), "ERROR");
    EXPECT_EQ(printed, "\nToken too long: line 1, col 1\n");
}

TEST(ScorewrightTokenizer, PushBackGivesTheSameTokenAgainOnce) {
    std::ostringstream out;
    Compiler c(out, "ab  %d1");
    score::next_token(c);
    score::next_token(c);
    score::next_token(c);
    EXPECT_STREQ(c.token_buf, "%d1");
    score::push_back_token(c);
    score::push_back_token(c); // a second give-back changes nothing
    EXPECT_EQ(c.col, 5);
    EXPECT_STREQ(c.token_buf, "");
    EXPECT_EQ(score::next_token(c), score::Scan::token);
    EXPECT_STREQ(c.token_buf, "%d1");
    EXPECT_EQ(score::next_token(c), score::Scan::end_of_text);
    // Giving back the end of the text moves nothing: buf_pos stays at 7, the length of the text.
    score::push_back_token(c);
    EXPECT_EQ(c.buf_pos, 7);
}

TEST(ScorewrightSignedArgument, ReadsBothModes) {
    struct Case {
        const char* text;
        score::ArgumentMode mode;
        int status;
        bool present;
        int value;
        const char* next; // the token read after the argument
    };
    using enum score::ArgumentMode;
    // The next column shows what was consumed. For "- 5" a required argument fails with the minus
    // sign used up, while an optional one gives it back and reports itself absent. An empty text
    // is an error even for an optional argument.
    const Case cases[] = {
        {"-5 c", required, 1, true, -5, "c"},     {"0 c", optional, 1, true, 0, "c"},
        {"-0x10", required, 1, true, -16, "EOF"}, {"300", required, 1, true, 300, "EOF"},
        {"- 5", required, -2, false, 0, "5"},     {"- 5", optional, 1, false, 0, "-"},
        {"c", optional, 1, false, 0, "c"},        {"c", required, -2, false, 0, "EOF"},
        {"", optional, -2, false, 0, "EOF"},
    };
    for (const auto& k : cases) {
        std::ostringstream out;
        Compiler c(out, k.text);
        auto argument = score::read_signed_argument(c, k.mode);
        // the table's statuses: 1 read, -2 a syntax error
        EXPECT_EQ(argument.status == score::Outcome::ok ? 1 : -2, k.status) << k.text;
        EXPECT_EQ(argument.present, k.present) << k.text;
        EXPECT_EQ(argument.value, k.value) << k.text;
        score::next_token(c);
        EXPECT_STREQ(c.token_buf, k.next) << k.text;
    }
}

TEST(ScorewrightNumberLiterals, StrtoiAndHtoi) {
    // Values wrap to 32 bits, so 4294967297 (2^32 + 1) gives 1. One U may follow a hex number, but
    // UL turns the result into 0.
    const std::pair<const char*, std::int32_t> strtoi_cases[] = {
        {"0x10", 16},
        {"0x10U", 16},
        {"0x10UL", 0},
        {"12abc", 12},
        {"", 0},
        {"0X1F", 0},
        {" \t-42", -42},
        {"+7", 7},
        {"0xffffffff", -1},
        {"0x123456789", 0x23456789},
        {"4294967297", 1},
        {"0xg", 0},
    };
    for (const auto& [text, value] : strtoi_cases) EXPECT_EQ(support::strtoi(text), value) << text;
    EXPECT_EQ(support::htoi("0X1f"), 31);
    EXPECT_EQ(support::htoi("0x"), 0);
    EXPECT_EQ(support::htoi("1x10"), 0);
    EXPECT_EQ(support::htoi("0xAbl"), 0xAB);
}

} // namespace
