/*
 * Reads a program's arguments against its option table and words the complaints about them. A
 * Reader goes through the arguments once, matching each to a table row and adding options,
 * operands, repeats, the first request for help or version and the first fault to a CommandLine.
 * Nothing is printed while reading: refusal_of turns a fault into a refusal, and
 * warn_about_command_line reports what was accepted with reservations. Rows are kept as indexes
 * into the table, so a CommandLine only makes sense with the ProgramDoc it was read with.
 */
#include "io/command_line.h"

#include "io/diagnose.h"
#include "io/digits.h"
#include "io/text_format.h"

#include <algorithm>

namespace io {

namespace {

// A row with neither name describes an operand, and no word on the command line can name it.
bool is_option_row(const OptionDoc& option) {
    return !option.short_name.empty() || !option.long_name.empty();
}

// Calls `each` with every blank-separated word of `words`.
template <class Each> void for_each_word(std::string_view words, Each each) {
    while (!words.empty()) {
        auto blank = words.find(' ');
        // A blank in first place means a leading or doubled blank, and there is no word to pass
        // on.
        if (blank != 0) each(words.substr(0, blank));
        words = blank == std::string_view::npos ? "" : words.substr(blank + 1);
    }
}

bool is_alias(const OptionDoc& option, std::string_view word) {
    bool found = false;
    for_each_word(option.aliases, [&](std::string_view alias) { found = found || alias == word; });
    return found;
}

// The row a word names, and the value it carries itself ("--rate=32000", "-Werror").
struct Match {
    std::size_t row;
    std::string typed;
    std::optional<std::string> value;
};

// Rows are tried in table order and the first that fits wins, so with attached values the order of
// the rows can matter.
std::optional<Match> match(const ProgramDoc& doc, std::string_view word) {
    // No option has an empty name: the empty word is an argument like any other (a row
    // without a short name must not take it for one).
    if (word.empty()) return std::nullopt;
    // Only words with two hyphens are split at "=". In an attached value such as "-Da=b" the sign
    // belongs to the value.
    auto equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
    for (std::size_t row = 0; row < doc.options.size(); ++row) {
        const OptionDoc& o = doc.options[row];
        if (!is_option_row(o)) continue;
        if (word == o.short_name || word == o.long_name || is_alias(o, word))
            return Match{row, std::string(word), std::nullopt};
        // "--rate=" yields an empty value, which is not the same as none: take() then does not use
        // the next argument. Aliases are not tried here, so one with "=VALUE" does not match.
        if (equals != std::string_view::npos && !o.long_name.empty() &&
            word.substr(0, equals) == o.long_name)
            return Match{row, std::string(o.long_name), std::string(word.substr(equals + 1))};
        if (o.attached && !o.short_name.empty() && word.size() > o.short_name.size() &&
            word.starts_with(o.short_name))
            return Match{row, std::string(o.short_name),
                         std::string(word.substr(o.short_name.size()))};
    }
    return std::nullopt;
}

bool is_choice(const OptionDoc& option, std::string_view value) {
    bool found = false;
    for_each_word(option.choices,
                  [&](std::string_view choice) { found = found || choice == value; });
    return found;
}

// Whether the value is one the option takes; a number's value into `number`.
bool read_value(const OptionDoc& option, std::string_view value,
                std::optional<std::int32_t>& number) {
    // Paths are taken as they are; only choices and numbers are checked.
    if (option.kind == ValueKind::choice) return is_choice(option, value);
    if (option.kind != ValueKind::number) return true;
    // A bound that is not set leaves its side open.
    auto within = [&](std::int32_t n) {
        return (!option.min || n >= *option.min) && (!option.max || n <= *option.max);
    };
    number = option_number(value);
    // An accepted range leaves `number` empty, so the caller has to read the ends from the value's
    // text.
    if (!number && option.takes_range) {
        auto range = option_number_range(value);
        return range && within(range->low) && within(range->high);
    }
    // A number option may also take words, listed among its choices. These too leave `number`
    // empty, and the bounds do not apply to them.
    if (!number) return is_choice(option, value);
    return within(*number);
}

// A lone "-" is an ordinary argument.
bool looks_like_option(std::string_view word) {
    return word.size() > 1 && word[0] == '-';
}

// Reads the command line into `line`, one argument (and its value) at a time.
class Reader {
  public:
    Reader(std::span<const std::string> args, const ProgramDoc& doc, Grammar grammar,
           CommandLine& line)
        : args_(args), doc_(doc), grammar_(grammar), line_(line) {}

    void read() {
        // The position is a member because take() moves it on when an option's value is the next
        // argument.
        for (i_ = 0; i_ < args_.size(); ++i_) {
            const std::string& word = args_[i_];
            // Only the first "--" is dropped; a later one is an operand. Where a program takes no
            // operands, "--" gets no special treatment and is looked up like any word.
            if (!ended_ && grammar_.operands != Operands::none && word == "--") {
                ended_ = true;
            } else if (auto m = ended_ ? std::nullopt : match(doc_, word)) {
                take(*m);
            } else {
                other(word);
            }
        }
    }

  private:
    void fail(CommandLineFault fault) {
        // The first fault is kept and reading goes on, so a request for help after it is still
        // recorded; info_before_fault() decides which of them counts.
        if (!line_.fault) line_.fault = std::move(fault);
    }

    // Takes what is no option: a fault or an operand, as the grammar says. After "--" a leading
    // hyphen no longer matters.
    void other(const std::string& word) {
        bool hyphen = !ended_ && looks_like_option(word);
        if (grammar_.operands == Operands::none ||
            (hyphen && grammar_.operands == Operands::hyphen_unknown))
            return fail({Fault::unknown, i_, word, {}, {}});
        // A path that looks like an option goes into both lists, one for the warning and one for
        // use.
        if (hyphen) line_.hyphen_operands.push_back(word);
        line_.operands.push_back(word);
    }

    void take(Match& m) {
        const OptionDoc& option = doc_.options[m.row];
        if (option.kind == ValueKind::flag) {
            // The whole word is passed on, so "--help=x" is judged as an unknown word and does not
            // ask for help.
            if (m.value) return other(args_[i_]); // a flag takes no value
            return take_flag(m, option);
        }
        // Remembered before the value is fetched, so faults and options carry the position of the
        // option's own word.
        std::size_t at = i_;
        if (!m.value && i_ + 1 == args_.size())
            return fail({Fault::missing_value, at, m.typed, {}, {}, m.row});
        // The next argument is the value whatever it looks like, even "--" or another option's
        // name. A bad value is used up as well and is not read again as an argument.
        std::string value = m.value ? *m.value : args_[++i_];
        std::optional<std::int32_t> number;
        if (!read_value(option, value, number))
            return fail({Fault::bad_value, at, m.typed, value, {}, m.row});
        // Must come before the option is added, or the search for an earlier one would find this
        // one.
        note_repeat(m, value, at);
        line_.options.push_back({m.row, m.typed, value, number, at});
    }

    void take_flag(const Match& m, const OptionDoc& option) {
        // Asked of the row's long name and not the typed word, so every spelling of the help
        // option counts.
        InfoRequest info = info_request(option.long_name);
        if (info != InfoRequest::none && line_.info == InfoRequest::none) {
            line_.info = info;
            line_.info_at = i_;
        }
        line_.options.push_back({m.row, m.typed, {}, std::nullopt, i_});
    }

    void note_repeat(const Match& m, const std::string& value, std::size_t at) {
        if (doc_.options[m.row].repeatable) return;
        // Searched from the back, so each repeat is paired with the value just before it: 1, 2, 3
        // are noted as 1 then 2, and 2 then 3.
        auto earlier = std::find_if(line_.options.rbegin(), line_.options.rend(),
                                    [&](const GivenOption& g) { return g.row == m.row; });
        if (earlier == line_.options.rend()) return;
        if (grammar_.repeats == Repeats::refused)
            return fail({Fault::repeated, at, m.typed, value, earlier->value, m.row});
        line_.repeats.push_back({m.typed, earlier->value, value});
    }

    std::span<const std::string> args_;
    const ProgramDoc& doc_;
    Grammar grammar_;
    CommandLine& line_;
    std::size_t i_ = 0;
    bool ended_ = false;
};

// The number of single-character insertions, deletions and replacements that turn one word into
// the other, with one row of the usual table kept: "--rat" and "--rate" are 1 apart.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // At this point row[j] still belongs to the previous character of `a`, row[j - 1] is
            // already new, and `diagonal` is the old row[j - 1], saved before it was overwritten.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string number_text(std::int32_t n) {
    // Masks such as 0x3FFF and 0xFFFF read better as such.
    bool mask = n > 9 && (std::uint32_t(n) & (std::uint32_t(n) + 1)) == 0;
    return mask ? format("0x%X", unsigned(n)) : std::to_string(n);
}

std::string choice_list(std::string_view choices) {
    std::string list;
    for_each_word(choices, [&](std::string_view choice) {
        if (!list.empty()) list += ", ";
        list += choice;
    });
    return list;
}

std::string option_names(const ProgramDoc& doc) {
    std::string names;
    for (const OptionDoc& option : doc.options) {
        std::string_view name = option.long_name.empty() ? option.short_name : option.long_name;
        if (name.empty()) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

// Songs and samples are named in hexadecimal ("3E"): such a word after a number option was
// most likely meant as one.
std::string hexadecimal_hint(const OptionDoc& option, std::string_view value) {
    // Gives a hint only when every character is a hexadecimal digit and at least one is a letter:
    // "3E" gets one, "12" does not.
    if (option.kind != ValueKind::number || value.empty()) return {};
    bool letter = false, lower = false;
    for (char ch : value) {
        if (hex_digit_value(ch) < 0) return {};
        letter = letter || !is_digit(ch);
        lower = lower || (ch >= 'a' && ch <= 'f');
    }
    // As the dumps write them: "3E", "0A", "FF"; a word like "abc" is no number at all.
    if (!letter || (lower && !is_digit(value[0]))) return {};
    return "; write 0x" + std::string(value) + " for hexadecimal";
}

} // namespace

InfoRequest CommandLine::info_before_fault() const {
    // Whichever came first on the command line wins: with a fault at 1 and --help at 3 the answer
    // is none, the other way round it is help.
    return fault && fault->at < info_at ? InfoRequest::none : info;
}

const GivenOption* CommandLine::last(std::string_view name) const {
    // Compares the row's names, not the typed word, so an option given by its alias or short form
    // is found by its long name too. Later options are met first.
    for (auto given = options.rbegin(); given != options.rend(); ++given) {
        const OptionDoc& option = doc->options[given->row];
        if (option.long_name == name || option.short_name == name) return &*given;
    }
    return nullptr;
}

CommandLine read_command_line(std::span<const std::string> args, const ProgramDoc& doc,
                              Grammar grammar) {
    CommandLine line;
    // Only the address is kept, so the ProgramDoc must outlive the result; the arguments are
    // copied.
    line.doc = &doc;
    line.args.assign(args.begin(), args.end());
    Reader(args, doc, grammar, line).read();
    return line;
}

std::string expected_value(const OptionDoc& option) {
    switch (option.kind) {
    case ValueKind::flag:
        return "no value";
    case ValueKind::path:
        return "a path";
    case ValueKind::choice:
        return "one of " + choice_list(option.choices);
    case ValueKind::number:
        break;
    }
    std::string text = "a number";
    // The table's own wording takes precedence over a text made from the bounds.
    if (!option.range.empty())
        text += " " + std::string(option.range);
    else if (option.min && option.max)
        text += " from " + number_text(*option.min) + " to " + number_text(*option.max);
    else if (option.min)
        text += ", " + number_text(*option.min) + " or more";
    if (option.takes_range) text += ", or a range LO-HI of them";
    // Numbers among the choices are only what the completion offers first.
    std::string words;
    for_each_word(option.choices, [&](std::string_view choice) {
        // With the choices "auto 32000 off" the text ends in " or auto, off".
        if (option_number(choice)) return;
        words += words.empty() ? " or " : ", ";
        words += choice;
    });
    return text + words;
}

std::string fault_text(const CommandLineFault& fault, const ProgramDoc& doc) {
    std::string program(doc.name);
    const OptionDoc& option = doc.options[fault.row];
    switch (fault.fault) {
    case Fault::unknown:
        return unknown_text(doc, fault.word);
    case Fault::missing_value:
        return program + ": missing value after '" + fault.word + "': " + expected_value(option) +
               '\n';
    case Fault::bad_value:
        return program + ": invalid value '" + fault.value + "' after '" + fault.word +
               "': " + expected_value(option) + hexadecimal_hint(option, fault.value) + '\n';
    case Fault::repeated:
        return program + ": " + fault.word + " given twice ('" + fault.earlier + "', then '" +
               fault.value + "'); give it once\n";
    }
    return {};
}

Refusal refusal_of(const CommandLineFault& fault, const ProgramDoc& doc) {
    // A row may bring its own message for a missing value: a format string that is given the
    // option as typed.
    const char* own =
        fault.fault == Fault::missing_value ? doc.options[fault.row].missing : nullptr;
    if (own != nullptr) return refusal(Cause::command_line, format(own, fault.word.c_str()));
    return refusal(Cause::command_line, fault_text(fault, doc), Stream::err);
}

std::optional<std::string> closest_option(const ProgramDoc& doc, std::string_view word) {
    auto equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
    std::string_view name = word.substr(0, equals);
    // A name must need fewer edits than the word has characters, or it has nothing in common with
    // it worth suggesting.
    std::size_t best = name.size();
    const OptionDoc* closest = nullptr;
    std::string_view spelling;
    auto consider = [&](const OptionDoc& option, std::string_view candidate) {
        // An empty name is given the current best distance, which the next line rejects.
        std::size_t distance = candidate.empty() ? best : edit_distance(name, candidate);
        if (distance >= best) return;
        best = distance;
        closest = &option;
        spelling = candidate;
    };
    for (const OptionDoc& option : doc.options) {
        consider(option, option.short_name);
        consider(option, option.long_name);
        for_each_word(option.aliases, [&](std::string_view alias) { consider(option, alias); });
    }
    // At most two edits, and fewer than half the word: four characters allow one edit, five allow
    // two.
    if (closest == nullptr || best > 2 || 2 * best >= name.size()) return std::nullopt;
    // An older spelling with "=VALUE" means the current one, which takes it.
    if (best == 0 && !closest->long_name.empty()) spelling = closest->long_name;
    std::string suggestion(spelling);
    // The typed value is carried over unless the option is a flag: "--help=x" leads to "--help".
    if (equals != std::string_view::npos && closest->kind != ValueKind::flag)
        suggestion += word.substr(equals);
    return suggestion;
}

std::string unknown_text(const ProgramDoc& doc, std::string_view word) {
    std::string program(doc.name);
    std::string text = program + ": '" + std::string(word) + "' is not an option";
    if (auto closest = closest_option(doc, word))
        return text + "; did you mean '" + *closest + "'?\n";
    return text + "; " + program + " --help lists the options\n";
}

// Empty when no option is close enough, so the caller can tell a likely typo from a word that just
// begins like an option.
std::string unknown_hint(const ProgramDoc& doc, std::string_view word) {
    return closest_option(doc, word) ? unknown_text(doc, word) : std::string();
}

void warn_about_command_line(std::ostream& err, const ProgramDoc& doc, const CommandLine& line,
                             std::size_t most) {
    for (const Repeat& r : line.repeats)
        warn(err, doc.name,
             r.typed + " given twice ('" + r.earlier + "', then '" + r.later + "'); using '" +
                 r.later + "'");
    for (const std::string& path : line.hyphen_operands) {
        if (auto closest = closest_option(doc, path))
            warn(err, doc.name,
                 "'" + path + "' is not an option; did you mean '" + *closest +
                     "'? (taken as a path)");
        else
            warn(err, doc.name,
                 "'" + path + "' is no option; taken as a path (options: " + option_names(doc) +
                     "; write -- before a path that begins with -)");
    }
    // Counts all operands, so a path beyond `most` that also looks like an option gets both
    // warnings.
    for (std::size_t i = most; i < line.operands.size(); ++i)
        warn(err, doc.name, "ignoring extra argument '" + line.operands[i] + "'");
}

} // namespace io
