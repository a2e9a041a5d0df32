/*
 * Builds three texts from one ProgramDoc, so that they agree on a program's options: the --help
 * text, the manual page and a bash completion script. Each of the three public builders walks
 * doc.options in table order and joins strings; nothing is kept between calls. A row with neither
 * a short nor a long name is an operand, and the order of such rows gives the operands' places.
 * The completion script is put together from fragments that share the shell variables cur, prev,
 * operand and ended, so the order of the fragments matters.
 */
#include "io/option_table.h"

#include "io/man_text.h"

#include <cctype>
#include <string>
#include <vector>

namespace io {

namespace {

constexpr std::string_view kIndent = "  ";
constexpr std::string_view kLongOnlyIndent = "    "; // where "-x, " stands on other rows
constexpr std::size_t kLeastGap = 1;

// Each line of text, the first after `first`, the others after `rest`.
std::string indented(std::string_view text, std::string_view first, std::string_view rest) {
    std::string out(first);
    // rest is added straight after a newline, so help that ended in one would leave a last line of
    // padding alone.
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
    // With column 20, a label of 19 characters, its indent included, still leaves the one blank
    // needed and shares its line with the help. One of 20 stands alone, and the help starts on the
    // next line, after 20 blanks.
    if (label.size() + kLeastGap > column) return label + '\n' + indented(option.help, pad, pad);
    label.resize(column, ' ');
    return indented(option.help, label, pad);
}

// ---- roff ---------------------------------------------------------------------------------

// Words are not split (file names and options would read wrong), and so lines are not
// stretched to the margin either. .YS restores both: they follow the synopsis again.
constexpr std::string_view kUnbrokenWords = ".nh\n.ad l\n";

std::string upper(std::string_view text) {
    std::string out;
    // toupper is defined only for EOF and values of unsigned char, so a negative char must be
    // converted first.
    for (char ch : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// The help's lines, made for --help's column, joined: the manual fills them to its own width.
std::string joined(std::string_view help) {
    std::string text(help);
    for (char& ch : text)
        if (ch == '\n') ch = ' ';
    return text;
}

std::string man_option(const OptionDoc& option) {
    std::string names;
    // The font changes are added around text that is already escaped; escaping the finished string
    // would turn their backslashes into printed ones. Names -o and --out with value FILE read "-o,
    // --out FILE", or "-o, --out=FILE" when joined; an operand shows its value alone.
    if (!option.short_name.empty()) names += "\\fB" + roff_escaped(option.short_name) + "\\fR";
    if (!option.short_name.empty() && !option.long_name.empty()) names += ", ";
    if (!option.long_name.empty()) names += "\\fB" + roff_escaped(option.long_name) + "\\fR";
    if (!option.value.empty()) {
        if (!names.empty()) names += option.joined ? "=" : " ";
        names += "\\fI" + roff_escaped(option.value) + "\\fR";
    }
    return ".TP\n" + names + '\n' + roff_escaped(joined(option.help)) + '\n';
}

std::string see_also(std::string_view name, std::span<const std::string_view> programs) {
    std::string list;
    for (std::string_view program : programs) {
        // A page does not refer to itself, and when no other program is left the whole section is
        // dropped, heading included.
        if (program == name) continue;
        if (!list.empty()) list += ",\n";
        list += "\\fB" + roff_escaped(program) + "\\fR(1)";
    }
    return list.empty() ? list : ".SH SEE ALSO\n" + list + '\n';
}

// ---- bash ---------------------------------------------------------------------------------

// The suffixes of a kind of file; none for any file.
std::vector<std::string> suffixes_of(Complete kind, std::span<const std::string> audio) {
    switch (kind) {
    case Complete::score:
        return {"mml", "txt"};
    case Complete::rom:
        return {"rom", "sfc", "smc", "bin"};
    case Complete::wav:
        return {"wav"};
    case Complete::audio:
        return {audio.begin(), audio.end()};
    // An empty list is not an error: complete_files takes it to mean that any file will do.
    default:
        return {};
    }
}

// The statement that offers the files of a kind (in either case of their suffix), or any file.
std::string complete_files(Complete kind, std::span<const std::string> audio) {
    std::string alternatives;
    for (const std::string& suffix : suffixes_of(kind, audio)) {
        if (!alternatives.empty()) alternatives += '|';
        // For wav the pattern becomes '*.@(wav|WAV)'. The @( ) form is an extended glob, which the
        // generated function turns on with shopt before it is used.
        alternatives += suffix + '|' + upper(suffix);
    }
    if (alternatives.empty()) return "_snes_toolkit_files ''";
    return "_snes_toolkit_files '*.@(" + alternatives + ")'";
}

std::string complete_value(const OptionDoc& option, std::span<const std::string> audio) {
    // choices and none are settled here, since complete_files would offer every file for them. The
    // choices go into a single-quoted shell word, so they must not contain a single quote.
    if (option.complete == Complete::choices)
        return "COMPREPLY=($(compgen -W '" + std::string(option.choices) + "' -- \"$cur\"))";
    if (option.complete == Complete::none) return "COMPREPLY=()";
    return complete_files(option.complete, audio);
}

// The names as a bash case pattern, such as "-o|--out"; empty for an operand.
std::string names_of(const OptionDoc& option) {
    std::string names;
    for (std::string_view name : {option.short_name, option.long_name}) {
        if (name.empty()) continue;
        if (!names.empty()) names += '|';
        names += name;
    }
    return names;
}

// True when the value is a word of its own after the option. A joined value belongs to the
// option's word, and an operand has a value but no name that could come before it.
bool takes_next_word(const OptionDoc& option) {
    return !option.value.empty() && !option.joined && !names_of(option).empty();
}

bool is_operand(const OptionDoc& option) {
    return option.short_name.empty() && option.long_name.empty();
}

std::string case_arms(const ProgramDoc& doc, std::span<const std::string> audio) {
    std::string arms;
    for (const OptionDoc& option : doc.options) {
        if (!takes_next_word(option)) continue;
        // The arms are matched against the word before the cursor. Each ends in return, so that a
        // value's completions are not replaced by those for options or operands further down.
        arms += "            " + names_of(option) + ")\n                " +
                complete_value(option, audio) + "\n                return ;;\n";
    }
    return arms;
}

// The option words as --help shows them: "-m", "--mml_file", and a joined option with each
// value its row names ("--diagnostics=json").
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
        std::string_view values = option.value;
        // A value of "a|b" for --x adds "--x=a" and "--x=b". Without a bar, find gives npos,
        // substr takes all that is left, and the loop ends.
        while (!values.empty()) {
            auto bar = values.find('|');
            add(std::string(option.long_name) + '=' + std::string(values.substr(0, bar)));
            values = bar == std::string_view::npos ? "" : values.substr(bar + 1);
        }
    }
    return words;
}

// Counts the operands before the word being completed: option values (and what bash split
// off at a "=") are none, and after "--" every word is one.
std::string operand_count(const ProgramDoc& doc) {
    std::string valued;
    for (const OptionDoc& option : doc.options)
        if (takes_next_word(option)) {
            if (!valued.empty()) valued += '|';
            valued += names_of(option); // appended: "..." + string warns falsely in GCC 12
        }
    // ended and operand become locals of the completion function; the fragments after this one
    // test them. The arm for "--" has to come before "-?*", which would match it too.
    std::string loop = "    local i operand=0 ended=\n"
                       "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                       "        if [[ -n $ended ]]; then\n"
                       "            operand=$((operand + 1))\n"
                       "            continue\n"
                       "        fi\n"
                       "        case ${COMP_WORDS[i]} in\n"
                       "            --) ended=1 ;;\n";
    // This arm also has to precede "-?*", or an option's value would count as an operand. In "prog
    // -o x a.mml" followed by the cursor, -o skips x, and only a.mml raises operand to 1. With no
    // valued options the pattern is just "=", which steps over the value of a joined option that
    // bash has split.
    loop += "            " + valued + (valued.empty() ? "" : "|") + "=) i=$((i + 1)) ;;\n";
    return loop + "            -?*) ;;\n"
                  "            *) operand=$((operand + 1)) ;;\n"
                  "        esac\n"
                  "    done\n";
}

// What each operand's place offers, as its row says; past the rows, doc.operands.
std::string operand_arms(const ProgramDoc& doc, std::span<const std::string> audio) {
    std::string arms = "    case $operand in\n";
    // Places count from 0, as operand does: it holds the number of operands already typed, which
    // is the index of the one being completed.
    int place = 0;
    for (const OptionDoc& option : doc.options) {
        if (!is_operand(option)) continue;
        arms +=
            "        " + std::to_string(place++) + ") " + complete_value(option, audio) + " ;;\n";
    }
    // A row with only its kind set lets complete_value serve the places past the table as well.
    OptionDoc rest;
    rest.complete = doc.operands;
    return arms + "        *) " + complete_value(rest, audio) + " ;;\n    esac\n";
}

std::string function_name(std::string_view program) {
    return "_snes_toolkit_" + std::string(program);
}

} // namespace

std::string option_label(const OptionDoc& option, bool indent_long_only) {
    std::string label;
    if (!option.short_name.empty()) label += option.short_name;
    if (!option.short_name.empty() && !option.long_name.empty()) label += ", ";
    // The four blanks are as wide as "-x, ", so a long name without a short one lines up with the
    // long names of the other rows.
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
    // Usage, description and epilogue are copied as they are and must bring their own line ends;
    // only the rows get theirs from help_row.
    std::string text(doc.usage);
    text += doc.description;
    for (const OptionDoc& option : doc.options) text += help_row(option, doc);
    text += doc.epilogue;
    return text;
}

std::string man_page(const ProgramDoc& doc, std::string_view version,
                     std::span<const std::string_view> programs) {
    std::string page = ".TH " + upper(doc.name) + " 1 \"\" \"snes_music_toolkit " +
                       std::string(version) + "\" \"User Commands\"\n" +
                       std::string(kUnbrokenWords);
    // Tools such as whatis and apropos take the name and summary from this line, so the summary
    // should hold no newline.
    page += ".SH NAME\n" + roff_escaped(doc.name) + " \\- " + roff_escaped(doc.summary) + '\n';
    page += ".SH SYNOPSIS\n" + roff_synopsis(doc.usage, doc.name) + std::string(kUnbrokenWords);
    page += ".SH DESCRIPTION\n" + roff_prose(doc.description);
    page += ".SH OPTIONS\n";
    for (const OptionDoc& option : doc.options) page += man_option(option);
    if (!doc.files.empty()) page += ".SH FILES\n" + roff_prose(doc.files);
    if (!doc.epilogue.empty()) page += ".SH NOTES\n" + roff_prose(doc.epilogue);
    return page + see_also(doc.name, programs);
}

std::string bash_completion(const ProgramDoc& doc, std::span<const std::string> audio_suffixes) {
    std::string name = function_name(doc.name);
    std::string script =
        "# bash completion for " + std::string(doc.name) + ", made from its option table\n\n";
    // The helper's text is the same for every program, so loading several scripts only defines it
    // again. It reads cur from the function that calls it, as bash locals are visible to callees.
    // IFS is a newline here so that file names with blanks stay whole, and local so that choices
    // elsewhere still split at blanks. Directories are offered beside the matching files, so that
    // the user can descend into them.
    script += "_snes_toolkit_files()\n{\n"
              "    local IFS=$'\\n'\n"
              "    compopt -o filenames 2>/dev/null\n"
              "    if [[ -n $1 ]]; then\n"
              "        COMPREPLY=($(compgen -f -X \"!$1\" -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
              "    else\n"
              "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
              "    fi\n"
              "}\n\n";
    // operand_count comes first because the test of $ended needs its result. Until a "--" has been
    // passed, an option awaiting its value wins, then a word that starts with a hyphen; whatever
    // remains is completed as an operand.
    script += name +
              "()\n{\n"
              "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
              "    shopt -s extglob\n" +
              operand_count(doc) +
              "    if [[ -z $ended ]]; then\n"
              "        case $prev in\n" +
              case_arms(doc, audio_suffixes) +
              "        esac\n"
              "        if [[ $cur == -* ]]; then\n"
              "            COMPREPLY=($(compgen -W '" +
              option_words(doc) +
              "' -- \"$cur\"))\n"
              "            return\n"
              "        fi\n"
              "    fi\n" +
              operand_arms(doc, audio_suffixes) + "}\n";
    script += "complete -F " + name + " " + std::string(doc.name) + '\n';
    return script;
}

} // namespace io
