// printf-style texts for the program's messages, of any length.
#pragma once

#include "io/text_format.h"

namespace scorescribe {

using io::format;

} // namespace scorescribe
