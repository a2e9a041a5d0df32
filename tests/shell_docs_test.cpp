// The manual pages and bash completions come from the same option tables as --help: every
// option a help text lists is in the program's completion and manual page, and the
// completion offers the right words in a real bash.
#include "shell_docs/program_docs.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The pages and completions are read from the build tree, so they must have been generated before
// these tests run.
const std::string kGenerated = std::string(BUILD_DIR) + "/shell_docs/generated";

struct Program {
    const char* name;
    const char* binary;
};
// A program added here also needs an entry in kFiles below, whose at() throws for an unknown name,
// and a mention under SEE ALSO in the page of every other program.
const Program kPrograms[] = {
    {"scorewright", SCOREWRIGHT_BIN}, {"romsifter", ROMSIFTER_BIN},
    {"blockthaw", BLOCKTHAW_BIN},     {"blockpress", BLOCKPRESS_BIN},
    {"scorescribe", SCORESCRIBE_BIN}, {"samplewright", SAMPLEWRIGHT_BIN},
    {"soundtrack", SOUNDTRACK_BIN},
};

// The option words of the help text's option rows ("  -m, --mml_file PATH   ...").
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    // Group 1 is the first option of a row and group 3 the long one after a comma: "  -m,
    // --mml_file PATH" gives -m and --mml_file. Text indented by more than six blanks is no option
    // row, so wrapped descriptions are passed over.
    const std::regex row(R"(^ {2,6}(-[-A-Za-z0-9_]+)(, (--[-A-Za-z0-9_]+))?)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        options.insert(m[1]);
        // A row with a single option leaves group 3 unmatched; inserting it anyway would add an
        // empty option name.
        if (m[3].matched) options.insert(m[3]);
    }
    return options;
}

std::string unescaped_roff(std::string text) {
    // Only the backslash is erased, so the search goes on from the hyphen that took its place:
    // "\-\-rate" becomes "-\-rate", then "--rate".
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
        // Guards the loop over options below: if the row pattern matched nothing, that loop would
        // check nothing and pass.
        EXPECT_GE(options.size(), 4u) << p.name << ": " << help.out;
        EXPECT_TRUE(options.count("--help") && options.count("-h") && options.count("--quiet"))
            << p.name;
        std::string completion = support::read_text(kGenerated + "/completions/" + p.name);
        std::string man = unescaped_roff(support::read_text(kGenerated + "/man1/" + p.name + ".1"));
        EXPECT_NE(man.find(".TH " +
                           [&] {
                               // The .TH line holds the program's name in capitals. The cast to
                               // unsigned char is needed because toupper is undefined for negative
                               // values other than EOF.
                               std::string upper = p.name;
                               for (char& ch : upper)
                                   ch = char(std::toupper(static_cast<unsigned char>(ch)));
                               return upper;
                           }() +
                           " 1"),
                  std::string::npos)
            << p.name;
        for (const std::string& option : options) {
            // The delimiters on both sides keep a short option from being found inside a longer
            // one, such as --r in --rate. The option can go into the pattern unescaped, as
            // help_options lets through letters, digits, hyphens and underscores alone.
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
    // Imitates what bash sets before it calls a completion function. The program is word 0 of
    // COMP_WORDS, so the index of the last word equals words.size(). Words stand in single quotes
    // and so must not contain one. With an empty COMPREPLY, printf still prints one newline, which
    // is why "no offer" reads as "\n" in the tests.
    std::string list;
    for (const auto& w : words) list += " '" + w + "'";
    std::string script = "source '" + kGenerated + "/completions/" + program + "'\nCOMP_WORDS=(" +
                         program + list + ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                         "\n_snes_toolkit_" + program +
                         "\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    // The script lies in the directory being completed, so complete.sh itself turns up where any
    // file name is offered.
    support::write_text(cwd / "complete.sh", script);
    auto result = support::run_program("/bin/bash", {"complete.sh"}, cwd);
    // A completion function that prints an error fails here even if its offers are right.
    EXPECT_EQ(result.err, "") << program;
    return result.out;
}

TEST(ShellDocs, CompletionOffersOptionsChoicesAndFilesOfTheRightKind) {
    support::TempDir dir;
    for (const char* name : {"song.mml", "game.rom", "voice.wav", "notes.txt"})
        support::write_text(dir / name, "");
    // Both options that begin with --r are offered; the expected lists are in sorted order, as the
    // script pipes the offers through sort.
    EXPECT_EQ(complete("blockpress", {"--r"}, dir.path()), "--rate\n--report\n");
    EXPECT_EQ(complete("scorewright", {"-W", ""}, dir.path()), "all\nerror\nnone\n");
    EXPECT_EQ(complete("scorewright", {"--diag"}, dir.path()), "--diagnostics=json\n");
    EXPECT_EQ(complete("scorewright", {"-m", ""}, dir.path()), "notes.txt\nsong.mml\n");
    EXPECT_EQ(complete("scorewright", {"-r", "g"}, dir.path()), "game.rom\n");
    EXPECT_EQ(complete("blockpress", {"-q", ""}, dir.path()), "voice.wav\n");
    EXPECT_EQ(complete("scorewright", {"-i", ""}, dir.path()), "\n"); // a number
    // soundtrack's first operand is its command.
    EXPECT_EQ(complete("soundtrack", {""}, dir.path()),
              "build\nexport\nimport\nmidi\nplay\nundo\n");
    EXPECT_EQ(complete("soundtrack", {"u"}, dir.path()), "undo\n");
    // The value of -r completes to an image even after the command and an operand, so the option
    // before the cursor decides, not the operand's place.
    EXPECT_EQ(complete("soundtrack", {"undo", "x.toml", "-r", "g"}, dir.path()), "game.rom\n");
}

TEST(ShellDocs, CompletionOffersNoOptionThatHelpDoesNotList) {
    support::TempDir dir;
    for (const Program& p : kPrograms) {
        auto help = support::run_program(p.binary, {"--help"}, dir.path());
        std::istringstream offered(complete(p.name, {"-"}, dir.path()));
        int count = 0;
        // The reverse of the help-to-completion check. An empty offer still yields one blank word,
        // so the count would be 1 and the minimum of 4 below catches it.
        for (std::string word; std::getline(offered, word); ++count)
            EXPECT_TRUE(std::regex_search(
                help.out, std::regex("[ ,]" + word + "([ ,]|$)", std::regex::multiline)))
                << p.name << " offers " << word;
        EXPECT_GE(count, 4) << p.name;
    }
}

// Operands complete by their place: blockpress's input to every sound file libsndfile
// reads, an output (as an -o value too) to any name; option values and "--" are counted.
TEST(ShellDocs, CompletionOffersSoundInputsAndAnyOutputName) {
    support::TempDir dir;
    for (const char* name : {"a.flac", "b.ogg", "c.aiff", "D.WAV", "e.brr", "notes.txt"})
        support::write_text(dir / name, "");
    // The ending is matched in any case, so D.WAV is in, while e.brr and notes.txt are not sound
    // inputs. Capitals sort before small letters.
    const std::string sounds = "D.WAV\na.flac\nb.ogg\nc.aiff\n";
    const std::string any = "D.WAV\na.flac\nb.ogg\nc.aiff\ncomplete.sh\ne.brr\nnotes.txt\n";
    EXPECT_EQ(complete("blockpress", {""}, dir.path()), sounds);
    // 32000 is the value of --rate and -q takes none, so the word being completed is still the
    // first operand, the input.
    EXPECT_EQ(complete("blockpress", {"--rate", "32000", "-q", ""}, dir.path()), sounds);
    EXPECT_EQ(complete("blockpress", {"a.flac", ""}, dir.path()), any);
    EXPECT_EQ(complete("blockpress", {"--loop", "5", "a.flac", ""}, dir.path()), any);
    // After "--" the word -x.wav is an operand although it begins with a hyphen, so the next word
    // is the output.
    EXPECT_EQ(complete("blockpress", {"--", "-x.wav", ""}, dir.path()), any);
    EXPECT_EQ(complete("blockthaw", {"e.brr", ""}, dir.path()), any);
    EXPECT_EQ(complete("scorescribe", {"-o", ""}, dir.path()), any);
    support::TempDir odd;
    support::write_text(odd / "-x.flac", "");
    EXPECT_EQ(complete("blockpress", {"--", "-"}, odd.path()), "-x.flac\n"); // not an option
}

// The manual pages as `man` shows them on an 80-column terminal.
struct ManPage {
    std::string text;
    // What man wrote to its error stream; a page with a formatting warning fails through it.
    std::string errors;
};

bool have_man() {
    return std::system("command -v man >/dev/null 2>&1") == 0;
}

ManPage render(const std::string& program, const std::filesystem::path& cwd) {
    std::string page = kGenerated + "/man1/" + program + ".1";
    // The width is fixed at 80 whatever the terminal, and the locale makes the output UTF-8, which
    // columns() relies on. With MAN_KEEP_FORMATTING empty, man drops bold and underline sequences
    // when its output is not a terminal, so headings and words can be compared as plain text.
    auto result = support::run_program(
        "/bin/sh", {"-c", "MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man -l '" + page + "'"},
        cwd);
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return {result.out, result.err};
}

// The lines under a heading of a rendered page, up to the next heading.
std::vector<std::string> section(const std::string& page, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // A line that starts in the first column is a heading, or the page's header or footer. It
        // opens the section if it equals the wanted heading and closes it otherwise.
        if (!line.empty() && line[0] != ' ') {
            inside = line == heading;
        } else if (inside && !line.empty()) {
            lines.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    return lines;
}

std::size_t columns(const std::string& line) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte character such as
    // C3 97 counts as one column.
    for (unsigned char ch : line) count += (ch & 0xC0) != 0x80; // UTF-8 lead bytes
    return count;
}

TEST(ShellDocs, ManualPagesFitEightyColumns) {
    if (!have_man()) GTEST_SKIP() << "man is not installed";
    support::TempDir dir;
    for (const Program& p : kPrograms) {
        ManPage page = render(p.name, dir.path());
        EXPECT_EQ(page.errors, "") << p.name;
        // An empty page would pass the width check below without a single line being tested.
        EXPECT_GT(page.text.size(), 1000u) << p.name;
        std::istringstream lines(page.text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(columns(line), 80u) << p.name << ": " << line;
    }
}

TEST(ShellDocs, ManualPagesHaveSynopsisFilesAndSeeAlso) {
    if (!have_man()) GTEST_SKIP() << "man is not installed";
    support::TempDir dir;
    // What each page's FILES says: the image kept safe, or only read, or the outputs replaced.
    const std::map<std::string, std::vector<std::string>> kFiles = {
        {"scorewright", {"never changed in place", "hard link", "advisory lock", "Back up"}},
        {"samplewright", {"never changed in place", "hard link", "advisory lock", "Back up"}},
        {"romsifter", {"only read", "out/spc/NN", "out/sample/NN"}},
        {"blockthaw", {"INPUT.brr is only read", "OUTPUT.wav", "renamed"}},
        {"blockpress", {"libsndfile", "OUTPUT.brr", "renamed"}},
        {"scorescribe", {"only read", "OUTPUT.mml", "renamed"}},
        {"soundtrack", {"never changes the image in place", "lock", "only read"}},
    };
    for (const Program& p : kPrograms) {
        std::string page = render(p.name, dir.path()).text;
        auto help = support::run_program(p.binary, {"--help"}, dir.path());
        // The help's command forms: its "Usage:" lines that name the program.
        std::istringstream usage(help.out.substr(0, help.out.find("\n\n")));
        const std::regex form("^(Usage:)? *" + std::string(p.name) + " ");
        long forms = 0;
        for (std::string line; std::getline(usage, line);) forms += std::regex_search(line, form);
        EXPECT_GE(forms, 1) << p.name;
        auto synopsis = section(page, "SYNOPSIS");
        auto named = std::count_if(synopsis.begin(), synopsis.end(), [&](const std::string& l) {
            return l.starts_with(std::string(p.name) + ' ');
        });
        // Each command form of the help must begin a line of its own in the synopsis; a form
        // missing from the page or added there makes the counts differ.
        EXPECT_EQ(named, forms) << p.name << ": " << page;
        EXPECT_EQ(page.find("Usage"), std::string::npos) << p.name;

        std::string files;
        // Lines are joined with a blank so that a phrase such as "hard link" is found even where
        // the page wraps between its words.
        for (const std::string& line : section(page, "FILES")) files += line + ' ';
        for (const std::string& words : kFiles.at(p.name))
            EXPECT_NE(files.find(words), std::string::npos) << p.name << " FILES: " << words;

        std::string see_also;
        for (const std::string& line : section(page, "SEE ALSO")) see_also += line + ' ';
        for (const Program& other : kPrograms)
            EXPECT_EQ(see_also.find(std::string(other.name) + "(1)") != std::string::npos,
                      other.name != std::string(p.name))
                << p.name << " SEE ALSO: " << see_also;
    }
}

TEST(ShellDocs, EveryProgramHasATable) {
    std::set<std::string> names;
    for (const auto* doc : shell_docs::program_docs()) names.insert(std::string(doc->name));
    // The check goes one way: a table for a program that is not in kPrograms passes.
    for (const Program& p : kPrograms) EXPECT_TRUE(names.count(p.name)) << p.name;
}

} // namespace
