// printf-style texts for the program's messages, of any length.
#pragma once

#include "formats/text_format.h"

namespace samplewright {

using formats::format;

} // namespace samplewright
