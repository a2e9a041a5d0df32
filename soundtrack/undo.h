// soundtrack undo MANIFEST -r ROM: the last build into the image taken back through the
// reverse patch it left beside the ledger, and the ledger stepped back to the build before.
#pragma once

#include "soundtrack/options.h"

#include "io/refusal.h"

#include <ostream>

namespace soundtrack {

io::Outcome undo_build(const Settings& s, std::ostream& out, std::ostream& err);

} // namespace soundtrack
