/*
 * Splits a command line into options with their values and plain paths, guided by a program's
 * option table, and answers questions about the result. split_arguments looks each word up by
 * exact spelling and records it in the order given; given() and warn_about_paths then read that
 * record without changing it. Nothing is printed during the split: a missing value shows only in
 * the status.
 */
#include "io/arguments.h"

#include "io/diagnose.h"

namespace io {

namespace {

const OptionDoc* find(std::span<const OptionDoc> options, std::string_view word) {
    for (const OptionDoc& option : options) {
        if (option.short_name.empty() && option.long_name.empty()) continue; // an operand
        if (word == option.short_name || word == option.long_name) return &option;
    }
    return nullptr;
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

} // namespace

SplitArguments split_arguments(std::span<const std::string> args,
                               std::span<const OptionDoc> options) {
    SplitArguments split;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const OptionDoc* option = options_ended ? nullptr : find(options, word);
        if (!options_ended && word == "--") {
            options_ended = true;
        } else if (option == nullptr) {
            // A lone "-" is a path without a warning; the size test keeps it out of hyphen_paths.
            if (!options_ended && word.size() > 1 && word[0] == '-')
                split.hyphen_paths.push_back(word);
            split.paths.push_back(word);
        } else if (option->value.empty()) {
            split.options.push_back({option, word, {}});
        } else if (i + 1 == args.size()) {
            // What was split before this word stays in the result, but the option itself is not
            // recorded.
            split.status = SplitArguments::Status::missing_value;
            split.missing = word;
            return split;
        } else {
            // The next word becomes the value whatever it looks like, even "--" or another
            // option's name.
            split.options.push_back({option, word, args[++i]});
        }
    }
    return split;
}

bool given(const SplitArguments& split, std::string_view name, std::string* value) {
    bool found = false;
    for (const GivenOption& given : split.options) {
        if (given.option->long_name != name && given.option->short_name != name) continue;
        found = true;
        // No early exit: a later occurrence overwrites an earlier one, so the last value wins.
        if (value != nullptr) *value = given.value;
    }
    return found;
}

void warn_about_paths(std::ostream& err, const ProgramDoc& doc, const SplitArguments& split,
                      std::size_t most) {
    for (const std::string& path : split.hyphen_paths)
        warn(err, doc.name,
             "'" + path + "' is no option; taken as a path (options: " + option_names(doc) +
                 "; write -- before a path that begins with -)");
    for (std::size_t i = most; i < split.paths.size(); ++i)
        warn(err, doc.name, "ignoring extra argument '" + split.paths[i] + "'");
}

} // namespace io
