// What a build keeps to be undone: the CRC32 of the image before and after it and the BPS
// patch from the image it writes back to the image before. The image is read whole only for
// its CRC32 before, on a core of its own while the build works out its writes; the CRC32 after
// comes from that one and the stretches the writes change, whose old bytes are read straight
// into the patch, so that the image is never held in memory, let alone twice.
#pragma once

#include "soundtrack/build_record.h"

#include "io/image_reader.h"
#include "io/image_update.h"
#include "io/output_file.h"
#include "io/refusal.h"
#include "io/side_thread.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace soundtrack {

// The CRC32 of the whole image, read in pieces.
io::Expected<std::uint32_t> crc_of_image(io::ImageReader& image, const std::string& rom);

// The CRC32 of the image as it was opened, taken on a thread of its own from the start (where
// none can be started, by get()). The image must stay open and unchanged until get().
class SumBefore {
  public:
    SumBefore(const io::ImageUpdate& image, const std::string& rom);
    SumBefore(const SumBefore&) = delete;
    SumBefore& operator=(const SumBefore&) = delete;

    // Waits for the sum; a refusal when the image could not be read.
    io::Expected<std::uint32_t> get();

  private:
    void take();

    std::optional<io::ImageReader> image_;
    std::string rom_;
    std::optional<io::Expected<std::uint32_t>> sum_;
    io::SideThread thread_; // last: started once the rest is there
};

struct Reversal {
    ImageSums sums;
    std::vector<std::uint8_t> patch; // from the image after the writes to the image before
};

// `before` is the image's CRC32 as it is. The writes must lie inside the image (a build's do:
// it places nothing past the end); a later write over an earlier one wins, as on disk.
// Refused when the image cannot be read, or a write reaches past it.
// `ledger` is the ledger as it was before the build: the patch carries it as its metadata, for
// undo to put back with the image.
io::Expected<Reversal> reversal_of(io::ImageReader& image, std::uint32_t before,
                                   std::span<const io::Patch> writes, const std::string& rom,
                                   std::string_view ledger);

} // namespace soundtrack
