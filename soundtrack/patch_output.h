// build --patch FILE: the build's writes as a patch of the image (BPS or IPS), the image
// only read. The patch is never written over the image, and the image is held once.
#pragma once

#include "soundtrack/options.h"

#include "io/image_reader.h"
#include "io/output_file.h"
#include "io/refusal.h"

#include <span>

namespace soundtrack {

// Refused when the patch would replace the image itself: the same file through any link,
// or, where no such file exists yet, the same name once links are followed.
io::Expected<void> check_patch_path(const Settings& s);

// Writes the patch that turns the image into what the writes make of it. Only the image's
// bytes under the writes are kept beside the one copy that the writes then change.
io::Expected<void> write_patch(io::ImageReader& reader, std::span<const io::Patch> writes,
                               const Settings& s);

} // namespace soundtrack
