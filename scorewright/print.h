// The compiler's messages use the toolkit's one printf-style helper.
#pragma once

#include "io/text_format.h"

namespace scorewright {

using io::format;
using io::print;
using io::vformat;

} // namespace scorewright
