// printf-style texts for the program's messages, of any length.
#pragma once

#include "io/diagnose.h"
#include "io/text_format.h"

namespace samplewright {

using io::format;

// "samplewright: PATH: REASON\n", the system's reason for the error number.
inline std::string reason(const std::string& path, int error) {
    return io::failure_text("samplewright", path, error);
}

} // namespace samplewright
