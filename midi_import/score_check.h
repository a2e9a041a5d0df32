// The imported score compiled in memory, as `scorewright -W error` would: what keeps it from
// compiling cleanly, or nothing.
#pragma once

#include <optional>
#include <string>

namespace midi_import {

std::optional<std::string> score_fault(const std::string& score);

} // namespace midi_import
