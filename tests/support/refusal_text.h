// A refusal compared with and printed as its message, so that a test states the text it
// expects and a failure shows the text it got.
#pragma once

#include "io/refusal.h"

#include <optional>
#include <ostream>
#include <string_view>

namespace io {

inline bool operator==(const Refusal& refusal, std::string_view text) {
    return refusal.message == text;
}
inline std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << refusal.message;
}
inline std::ostream& operator<<(std::ostream& out, const std::optional<Refusal>& refusal) {
    return refusal ? out << *refusal : out;
}

} // namespace io
