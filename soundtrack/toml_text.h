// The TOML files a soundtrack keeps (the manifest, the ledger) are read alike: the reader's
// unsafe characters refused first (manifest_guard.h), then the text parsed, and the first fault
// refused as "PATH:LINE:COL: error: TEXT" on standard error, as compilers put it.
#pragma once

#include "io/refusal.h"

#include <string>
#include <string_view>
#include <toml++/toml.h>

namespace soundtrack {

// A fault at a place of the file.
struct TomlFault {
    toml::source_position at;
    std::string text;
};

io::Refusal refuse_at(const std::string& path, const TomlFault& fault);

// The text's top table, or the refusal of its first fault.
io::Expected<toml::table> parse_toml(std::string_view text, const std::string& path);

} // namespace soundtrack
