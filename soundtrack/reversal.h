// What a build keeps to be undone: the CRC32 of the image before and after it and the BPS
// patch from the image it writes back to the image before, made in one pass over the image in
// small pieces, so that a whole game's image is never held in memory, let alone twice.
#pragma once

#include "soundtrack/build_record.h"

#include "io/image_reader.h"
#include "io/output_file.h"
#include "io/refusal.h"

#include <span>
#include <string>
#include <vector>

namespace soundtrack {

struct Reversal {
    ImageSums sums;
    std::vector<std::uint8_t> patch; // from the image after the writes to the image before
};

// The writes must lie inside the image (a build's do: it places nothing past the end);
// refused when the image cannot be read, or a write reaches past it.
// `ledger` is the ledger as it was before the build: the patch carries it as its metadata, for
// undo to put back with the image.
io::Expected<Reversal> reversal_of(io::ImageReader& image, std::span<const io::Patch> writes,
                                   const std::string& rom, std::string_view ledger);

} // namespace soundtrack
