// soundtrack export ROM DIR: the image's music as files and the manifest that names them.
#pragma once

#include "soundtrack/options.h"

#include "io/refusal.h"

#include <ostream>

namespace soundtrack {

io::Outcome export_music(const Settings& s, std::ostream& out, std::ostream& err);

} // namespace soundtrack
