// Why a file could not be used, as samplewright words it.
#pragma once

#include "io/diagnose.h"

#include <string>

namespace samplewright {

// "samplewright: PATH: REASON\n", the system's reason for the error number.
inline std::string reason(const std::string& path, int error) {
    return io::failure_text("samplewright", path, error);
}

} // namespace samplewright
