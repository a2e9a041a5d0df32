// printf-style texts for the program's messages, of any length.
#pragma once

#include "formats/text_format.h"

namespace scorescribe {

using formats::format;

} // namespace scorescribe
