// soundtrack build MANIFEST -r ROM: every song and sample of the manifest placed and written
// in one update of the image, or into a patch; -n and -v print the plan.
#pragma once

#include "soundtrack/options.h"

#include "io/refusal.h"

#include <ostream>

namespace soundtrack {

io::Outcome build_music(const Settings& s, std::ostream& out, std::ostream& err);

} // namespace soundtrack
