#include "io/man_text.h"

#include <algorithm>
#include <span>
#include <vector>

namespace io {

namespace {

// Room for an example line on an 80-column terminal: the page's indent is 7 columns and an
// example's 4 more, and one is left for the reader's eye.
constexpr std::size_t kExampleWidth = 68;
constexpr std::string_view kContinuationIndent = "    ";

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::size_t indent_of(std::string_view line) {
    return std::min(line.find_first_not_of(" \t"), line.size());
}

bool typed_as_is(std::string_view line) {
    return indent_of(line) > 0 && !trimmed(line).empty();
}

// An example's commands, each whole (a line that ends in a backslash goes on in the next),
// each after its indent beyond the example's own.
std::vector<std::string> commands_of(std::span<const std::string_view> lines) {
    std::size_t least = indent_of(lines.front());
    for (std::string_view line : lines) least = std::min(least, indent_of(line));
    std::vector<std::string> commands;
    bool continued = false;
    for (std::string_view line : lines) {
        if (continued) {
            commands.back() += ' ';
            commands.back() += trimmed(line);
        } else {
            commands.emplace_back(line.substr(least));
        }
        std::string& command = commands.back();
        continued = command.ends_with('\\');
        if (continued) command.erase(command.find_last_not_of(" \\") + 1);
    }
    return commands;
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    for (text = trimmed(text); !text.empty();) {
        auto blank = text.find(' ');
        words.push_back(text.substr(0, blank));
        text = blank == std::string_view::npos ? std::string_view() : trimmed(text.substr(blank));
    }
    return words;
}

// Where a line of words that grew too wide breaks: before its last option, so that an
// option stays beside its value, or else before the word that did not fit.
std::size_t break_at(std::span<const std::string_view> line) {
    for (std::size_t at = line.size() - 1; at > 0; --at)
        if (line[at].starts_with('-')) return at;
    return line.size() - 1;
}

// Words, or lines of a paragraph, as one line.
std::string joined(std::span<const std::string_view> words) {
    std::string text;
    for (std::string_view word : words) {
        if (!text.empty()) text += ' ';
        text += trimmed(word);
    }
    return text;
}

// A command as wide as an example may be: broken at blanks, each break marked with a
// backslash as a shell continues a line, the lines after the first indented.
std::string fitted(std::string_view command) {
    if (command.size() <= kExampleWidth) return std::string(command) + '\n';
    std::string indent(indent_of(command), ' ');
    std::string out;
    std::vector<std::string_view> line;
    std::string line_indent = indent;
    for (std::string_view word : words_of(command)) {
        line.push_back(word);
        while (line.size() > 1 && line_indent.size() + joined(line).size() + 2 > kExampleWidth) {
            std::size_t at = break_at(line);
            out += line_indent + joined(std::span(line).first(at)) + " \\\n";
            line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(at));
            line_indent = indent + std::string(kContinuationIndent);
        }
    }
    return out + line_indent + joined(line) + '\n';
}

std::string example(std::span<const std::string_view> lines) {
    std::string text;
    for (const std::string& command : commands_of(lines)) text += fitted(command);
    return ".RS 4\n.nf\n" + roff_escaped(text) + ".fi\n.RE\n";
}

} // namespace

std::string roff_escaped(std::string_view text) {
    std::string out;
    bool line_start = true;
    for (char ch : text) {
        if (line_start && (ch == '.' || ch == '\'')) out += "\\&";
        if (ch == '\\') {
            out += "\\e";
        } else if (ch == '-') {
            out += "\\-";
        } else {
            out += ch;
        }
        line_start = ch == '\n';
    }
    return out;
}

std::string roff_prose(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    std::string out;
    bool new_paragraph = false;
    for (std::size_t at = 0; at < lines.size();) {
        if (trimmed(lines[at]).empty()) {
            new_paragraph = !out.empty();
            ++at;
            continue;
        }
        if (new_paragraph) out += ".PP\n";
        new_paragraph = false;
        bool typed = typed_as_is(lines[at]);
        std::size_t end = at + 1;
        while (end < lines.size() && !trimmed(lines[end]).empty() &&
               typed_as_is(lines[end]) == typed)
            ++end;
        auto run = std::span(lines).subspan(at, end - at);
        out += typed ? example(run) : roff_escaped(joined(run)) + '\n';
        at = end;
    }
    return out;
}

std::string roff_synopsis(std::string_view usage, std::string_view program) {
    std::vector<std::string> forms;
    for (std::string_view line : lines_of(usage)) {
        std::string_view text = trimmed(line);
        if (text.starts_with("Usage:")) text = trimmed(text.substr(6));
        if (text.empty()) continue;
        bool named = text.starts_with(program) &&
                     (text.size() == program.size() || text[program.size()] == ' ');
        if (named || forms.empty()) {
            forms.emplace_back(trimmed(named ? text.substr(program.size()) : text));
        } else {
            forms.back() += ' ';
            forms.back() += text;
        }
    }
    std::string out;
    for (const std::string& form : forms) {
        out += ".SY " + roff_escaped(program) + '\n';
        if (!form.empty()) out += roff_escaped(form) + '\n';
        out += ".YS\n";
    }
    return out;
}

} // namespace io
