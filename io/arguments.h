// The command line of a program that takes paths and options: options before or after the
// paths, "--" ending the options, and a word that begins with "-" but is no option kept as a
// path (with a warning) where a path may stand.
#pragma once

#include "io/option_table.h"

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace io {

struct GivenOption {
    const OptionDoc* option;
    std::string typed; // as the user typed it: "-h" or "--help"
    std::string value; // empty for a flag
};

struct SplitArguments {
    enum class Status { ok, missing_value } status = Status::ok;
    std::vector<GivenOption> options;      // in the order given
    std::vector<std::string> paths;        // in the order given
    std::vector<std::string> hyphen_paths; // paths that look like options (not after "--")
    std::string missing;                   // the option whose value is missing
};

// options: the program's table (operand rows are skipped).
SplitArguments split_arguments(std::span<const std::string> args,
                               std::span<const OptionDoc> options);

// Whether the option with this long name (or short name) was given; its last value in `value`.
bool given(const SplitArguments& split, std::string_view name, std::string* value = nullptr);

// The warnings for a split command line on standard error: each path that looks like an
// option, and each path beyond the `most` a program takes.
void warn_about_paths(std::ostream& err, const ProgramDoc& doc, const SplitArguments& split,
                      std::size_t most);

} // namespace io
