// soundtrack build MANIFEST -r ROM: every song and sample of the manifest placed and written
// in one update of the image, or into a patch; -n and -v print the plan.
#pragma once

#include "soundtrack/options.h"

#include "io/image_update.h"
#include "io/refusal.h"

#include <atomic>
#include <ostream>

namespace soundtrack {

io::Outcome build_music(const Settings& s, std::ostream& out, std::ostream& err);

// The image opened for the run (only read for -n and --patch) and locked, or refused.
io::Expected<void> open_image(io::ImageUpdate& image, const Settings& s, std::ostream& err,
                              const std::atomic<bool>* called_off = nullptr);

} // namespace soundtrack
