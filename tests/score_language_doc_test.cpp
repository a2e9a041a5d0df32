// The score language reference describes every command of the compiler's table, so that the
// two cannot drift apart.
#include "formats/driver_byte_code.h"
#include "score/compiler.h"
#include "score/diagnostics.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string kReference = std::string(SOURCE_DIR) + "/docs/score-language.md";

// "`TEXT`", as the reference marks code. Built by appending: GCC 12 warns, wrongly, that
// "..." + std::string may copy overlapping bytes.
std::string code(std::string_view text) {
    std::string marked(1, '`');
    marked += text;
    marked += '`';
    return marked;
}

// The text from a "## " heading up to the next one.
std::string section(const std::string& text, const std::string& heading) {
    auto begin = text.find("\n## " + heading + "\n");
    if (begin == std::string::npos) return {};
    auto end = text.find("\n## ", begin + 1);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(ScorewrightLanguageReference, DescribesEveryCommandToken) {
    const std::string text = support::read_text(kReference);
    const std::string commands = section(text, "Commands");
    ASSERT_FALSE(commands.empty()) << "no \"## Commands\" section";
    auto tokens = score::command_tokens();
    ASSERT_FALSE(tokens.empty());
    for (auto token : tokens)
        EXPECT_NE(commands.find(code(token)), std::string::npos)
            << "command " << token << " is not in the Commands section";
    // Notes, ties, rests and directives have sections of their own.
    const std::string notes = section(text, "Notes, ties and rests");
    for (const char* token : {"c", "d", "e", "f", "g", "a", "b", "^", "r"})
        EXPECT_NE(notes.find(std::string("| `") + token + "`"), std::string::npos) << token;
    const std::string header = section(text, "Header directives");
    for (const char* directive : {"### `#WAVE`", "### `#DRUM`"})
        EXPECT_NE(header.find(directive), std::string::npos) << directive;
}

// The cells of a table row "| a | b |", trimmed, or nothing for a line that is no row.
std::vector<std::string> cells(const std::string& line) {
    if (!line.starts_with("| ") || !line.ends_with("|")) return {};
    std::vector<std::string> out;
    std::istringstream parts(line.substr(1, line.size() - 2));
    for (std::string cell; std::getline(parts, cell, '|');) {
        auto first = cell.find_first_not_of(' ');
        out.push_back(first == std::string::npos
                          ? std::string()
                          : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    return out;
}

// The texts between backticks.
std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> out;
    for (std::size_t open = cell.find('`'); open != std::string::npos;) {
        std::size_t close = cell.find('`', open + 1);
        out.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return out;
}

// A form of the Bytes column, "`C5` X Y" or "`DB 00`": its opcode and argument bytes.
using Form = std::pair<int, int>;

Form form_of(std::string text) {
    std::erase(text, '`');
    std::istringstream words(text);
    int op = -1, arguments = 0;
    for (std::string word; words >> word;) {
        bool hex = word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]);
        if (hex && op < 0)
            op = std::stoi(word, nullptr, 16);
        else if (hex || word == "X" || word == "Y" || word == "Z")
            ++arguments;
    }
    return {op, arguments};
}

// What the driver table says a command writes: each opcode with its argument bytes; a loop
// its begin and end; the loop point nothing.
std::set<Form> table_forms(const formats::Command& command) {
    if (command.shape == formats::Shape::loop)
        return {{formats::kLoopBegin, formats::kLoopBeginSize - 1}, {formats::kLoopEnd, 0}};
    std::set<Form> forms;
    for (int n = 0; n <= formats::kMostArguments; ++n)
        if (command.op[n] != formats::kNo) forms.insert({command.op[n], n});
    return forms;
}

// The forms the reference gives a row's Bytes column: "none", "`E2` ... `E3`", or forms
// parted by ";".
std::set<Form> reference_forms(const std::string& bytes) {
    std::set<Form> forms;
    if (bytes == "none") return forms;
    if (bytes.find("...") != std::string::npos) {
        for (const auto& op : backticked(bytes))
            forms.insert({std::stoi(op, nullptr, 16), op == "E2" ? 1 : 0});
        return forms;
    }
    std::istringstream parts(bytes);
    for (std::string part; std::getline(parts, part, ';');) forms.insert(form_of(part));
    return forms;
}

// Every row of the Commands table names tokens of the driver table and gives exactly the
// bytes the table has for them; every command of the table has its row.
TEST(ScorewrightLanguageReference, CommandTableGivesTheDriverTablesBytes) {
    std::istringstream rows(section(support::read_text(kReference), "Commands"));
    std::map<std::string, std::set<Form>> described;
    for (std::string row; std::getline(rows, row);) {
        auto row_cells = cells(row);
        if (row_cells.size() != 4 || !row_cells[0].starts_with('`')) continue;
        for (const auto& token : backticked(row_cells[0]))
            described[token] = reference_forms(row_cells[2]);
    }
    for (const auto& command : formats::kCommands) {
        std::string token(command.token);
        ASSERT_TRUE(described.count(token)) << token << " has no row";
        EXPECT_EQ(described[token], table_forms(command)) << token;
        described.erase(token);
    }
    EXPECT_TRUE(described.empty()) << described.begin()->first << " is no command of the table";
}

// The notes' rows, the lengths with their indexes and ticks, and the drum set's note names
// are the table's.
TEST(ScorewrightLanguageReference, NoteTablesAreTheDriverTables) {
    const std::string text = support::read_text(kReference);
    std::istringstream notes(section(text, "Notes, ties and rests"));
    std::vector<std::string> lengths, indexes, ticks;
    int note_rows = 0;
    for (std::string row; std::getline(notes, row);) {
        auto row_cells = cells(row);
        if (row_cells.empty()) continue;
        if (row_cells[0] == "Length") lengths.assign(row_cells.begin() + 1, row_cells.end());
        if (row_cells[0] == "Duration index")
            indexes.assign(row_cells.begin() + 1, row_cells.end());
        if (row_cells[0] == "Ticks") ticks.assign(row_cells.begin() + 1, row_cells.end());
        if (row_cells.size() != 3 || !row_cells[0].starts_with('`')) continue;
        // | `c` | 0 | `04` |
        std::string letter = backticked(row_cells[0]).at(0);
        int row_number = std::stoi(row_cells[1]);
        ASSERT_LT(row_number, formats::kNoteRowCount) << letter;
        EXPECT_EQ(formats::kNoteRows[row_number], letter);
        EXPECT_EQ(std::stoi(backticked(row_cells[2]).at(0), nullptr, 16),
                  formats::note_byte(row_number, 4))
            << letter;
        ++note_rows;
    }
    EXPECT_EQ(note_rows, 9); // the seven letters, the tie and the rest
    ASSERT_EQ(lengths.size(), std::size_t(formats::kDurationCount));
    ASSERT_EQ(indexes.size(), lengths.size());
    ASSERT_EQ(ticks.size(), lengths.size());
    for (int i = 0; i < formats::kDurationCount; ++i) {
        const auto& d = formats::kDurations[i];
        EXPECT_EQ(lengths[i], code(std::to_string(d.length) + (d.dotted ? "." : "")));
        EXPECT_EQ(indexes[i], std::to_string(i));
        EXPECT_EQ(ticks[i], std::to_string(d.ticks));
    }
    std::string drum_names = "| Note |";
    for (int slot = 0; slot < formats::kDrumSlotCount; ++slot)
        drum_names += " `" + std::string(formats::kNoteRows[slot]) + "` |";
    EXPECT_NE(section(text, "Header directives").find(drum_names + "\n"), std::string::npos);
}

// Each example of the warnings table compiles, with exactly the one warning it shows.
TEST(ScorewrightLanguageReference, EachWarningExampleWarnsOnce) {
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
        score::Compiler c(out, score);
        EXPECT_EQ(score::compile_song(c), 0) << score;
        EXPECT_EQ(score::warning_count(c), 1) << score;
        ++examples;
    }
    EXPECT_EQ(examples, 8);
}

TEST(ScorewrightLanguageReference, TheReadmeLinksIt) {
    EXPECT_NE(
        support::read_text(std::string(SOURCE_DIR) + "/README.md").find("(docs/score-language.md)"),
        std::string::npos);
}

} // namespace
