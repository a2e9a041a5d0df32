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

// The image opened for its update and locked, or refused.
io::Expected<void> open_image(io::ImageUpdate& image, const Settings& s, std::ostream& err,
                              const std::atomic<bool>* called_off = nullptr);

// A refusal told after the image was replaced: the change is done, and the status says so.
io::Refusal after_change(io::Refusal refusal);

} // namespace soundtrack
