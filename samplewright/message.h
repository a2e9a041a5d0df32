// printf-style texts for the program's messages, of any length.
#pragma once

#include "formats/diagnose.h"
#include "formats/text_format.h"

namespace samplewright {

using formats::format;

// "samplewright: PATH: REASON\n", the system's reason for the error number.
inline std::string reason(const std::string& path, int error) {
    return formats::failure_text("samplewright", path, error);
}

} // namespace samplewright
