#include "io/option_table.h"

#include <cctype>

namespace io {

namespace {

constexpr std::string_view kIndent = "  ";
constexpr std::string_view kLongOnlyIndent = "    "; // where "-x, " stands on other rows
constexpr std::size_t kLeastGap = 1;

// Each line of text, the first after `first`, the others after `rest`.
std::string indented(std::string_view text, std::string_view first, std::string_view rest) {
    std::string out(first);
    for (char ch : text) {
        out += ch;
        if (ch == '\n') out += rest;
    }
    return out + '\n';
}

std::string help_row(const OptionDoc& option, const ProgramDoc& doc) {
    std::string label = std::string(kIndent) + option_label(option, doc.indent_long_only);
    auto column = static_cast<std::size_t>(doc.column);
    std::string pad(column, ' ');
    if (label.size() + kLeastGap > column) return label + '\n' + indented(option.help, pad, pad);
    label.resize(column, ' ');
    return indented(option.help, label, pad);
}

// ---- roff ---------------------------------------------------------------------------------

// Text as roff prints it literally: backslashes and hyphens escaped, no line that starts
// with a control character.
std::string roff(std::string_view text) {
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

std::string upper(std::string_view text) {
    std::string out;
    for (char ch : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

std::string man_option(const OptionDoc& option) {
    std::string names;
    if (!option.short_name.empty()) names += "\\fB" + roff(option.short_name) + "\\fR";
    if (!option.short_name.empty() && !option.long_name.empty()) names += ", ";
    if (!option.long_name.empty()) names += "\\fB" + roff(option.long_name) + "\\fR";
    if (!option.value.empty()) {
        if (!names.empty()) names += option.joined ? "=" : " ";
        names += "\\fI" + roff(option.value) + "\\fR";
    }
    return ".TP\n" + names + '\n' + roff(option.help) + '\n';
}

// ---- bash ---------------------------------------------------------------------------------

// The compgen words for a kind of file: its suffixes, or any file.
std::string_view file_pattern(Complete kind) {
    switch (kind) {
    case Complete::score:
        return "*.@(mml|txt)";
    case Complete::rom:
        return "*.@(rom|sfc|smc|bin)";
    case Complete::wav:
        return "*.@(wav|WAV)";
    default:
        return "";
    }
}

std::string complete_files(Complete kind) {
    std::string_view pattern = file_pattern(kind);
    if (pattern.empty()) return "_snes_toolkit_files ''";
    return "_snes_toolkit_files '" + std::string(pattern) + "'";
}

std::string names_of(const OptionDoc& option) {
    std::string names;
    for (std::string_view name : {option.short_name, option.long_name}) {
        if (name.empty()) continue;
        if (!names.empty()) names += '|';
        names += name;
    }
    return names;
}

std::string case_arms(const ProgramDoc& doc) {
    std::string arms;
    for (const OptionDoc& option : doc.options) {
        if (option.value.empty() || option.joined || names_of(option).empty()) continue;
        arms += "        " + names_of(option) + ")\n            ";
        if (option.complete == Complete::choices) {
            arms += "COMPREPLY=($(compgen -W '" + std::string(option.choices) + "' -- \"$cur\"))";
        } else if (option.complete == Complete::none) {
            arms += "COMPREPLY=()";
        } else {
            arms += complete_files(option.complete);
        }
        arms += "\n            return ;;\n";
    }
    return arms;
}

std::string option_words(const ProgramDoc& doc) {
    std::string words;
    auto add = [&](std::string_view word) {
        if (!words.empty()) words += ' ';
        words += word;
    };
    for (const OptionDoc& option : doc.options) {
        if (!option.short_name.empty()) add(option.short_name);
        if (option.long_name.empty()) continue;
        if (!option.joined) {
            add(option.long_name);
            continue;
        }
        std::string_view choices = option.choices;
        while (!choices.empty()) {
            auto blank = choices.find(' ');
            add(std::string(option.long_name) + '=' + std::string(choices.substr(0, blank)));
            choices = blank == std::string_view::npos ? "" : choices.substr(blank + 1);
        }
    }
    return words;
}

std::string function_name(std::string_view program) {
    return "_snes_toolkit_" + std::string(program);
}

} // namespace

std::string option_label(const OptionDoc& option, bool indent_long_only) {
    std::string label;
    if (!option.short_name.empty()) label += option.short_name;
    if (!option.short_name.empty() && !option.long_name.empty()) label += ", ";
    if (option.short_name.empty() && !option.long_name.empty() && indent_long_only)
        label += kLongOnlyIndent;
    label += option.long_name;
    if (!option.value.empty()) {
        if (!label.empty()) label += option.joined ? "=" : " ";
        label += option.value;
    }
    return label;
}

std::string help_text(const ProgramDoc& doc) {
    std::string text(doc.usage);
    text += doc.description;
    for (const OptionDoc& option : doc.options) text += help_row(option, doc);
    text += doc.epilogue;
    return text;
}

std::string man_page(const ProgramDoc& doc, std::string_view version) {
    std::string page = ".TH " + upper(doc.name) + " 1 \"\" \"snes_music_toolkit " +
                       std::string(version) + "\" \"User Commands\"\n.nh\n";
    page += ".SH NAME\n" + roff(doc.name) + " \\- " + roff(doc.summary) + '\n';
    page += ".SH SYNOPSIS\n.nf\n" + roff(doc.usage) + ".fi\n";
    page += ".SH DESCRIPTION\n.nf\n" + roff(doc.description) + ".fi\n";
    page += ".SH OPTIONS\n";
    for (const OptionDoc& option : doc.options) page += man_option(option);
    page += ".SH NOTES\n.nf\n" + roff(doc.epilogue) + ".fi\n";
    page += ".SH SEE ALSO\n\\fBscorewright\\fR(1), \\fBromsifter\\fR(1), \\fBblockthaw\\fR(1), "
            "\\fBblockpress\\fR(1), \\fBscorescribe\\fR(1), \\fBsamplewright\\fR(1)\n";
    return page;
}

std::string bash_completion(const ProgramDoc& doc) {
    std::string name = function_name(doc.name);
    std::string script =
        "# bash completion for " + std::string(doc.name) + ", made from its option table\n\n";
    script += "_snes_toolkit_files()\n{\n"
              "    local IFS=$'\\n'\n"
              "    compopt -o filenames 2>/dev/null\n"
              "    if [[ -n $1 ]]; then\n"
              "        COMPREPLY=($(compgen -f -X \"!$1\" -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
              "    else\n"
              "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
              "    fi\n"
              "}\n\n";
    script += name +
              "()\n{\n"
              "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
              "    shopt -s extglob\n"
              "    case $prev in\n" +
              case_arms(doc) + "    esac\n";
    script += "    if [[ $cur == -* ]]; then\n"
              "        COMPREPLY=($(compgen -W '" +
              option_words(doc) +
              "' -- \"$cur\"))\n"
              "        return\n"
              "    fi\n"
              "    " +
              (doc.operands == Complete::none ? std::string("COMPREPLY=()")
                                              : complete_files(doc.operands)) +
              "\n}\n";
    script += "complete -F " + name + " " + std::string(doc.name) + '\n';
    return script;
}

} // namespace io
