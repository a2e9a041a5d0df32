// What a build into the image leaves beside the manifest: the ledger with this build's entry
// and the reverse patch, from the image it writes back to the image before it. Both are
// written whole beside their places before the image is replaced and renamed into place just
// after it, so that a build that fails leaves the old ledger; the patches of builds the ledger
// no longer keeps go once the new ledger is in place.
#pragma once

#include "soundtrack/ledger.h"

#include "formats/placement.h"

#include "io/directory_lock.h"
#include "io/output_file.h"
#include "io/output_set.h"
#include "io/refusal.h"

#include <deque>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace soundtrack {

struct ImageSums {
    std::uint32_t before = 0, after = 0; // CRC32 of the whole image before and after the build
};
// The ledger after a build: the places it wrote, and the places of the last build it did not
// write over (still the soundtrack's own, or, within a declared free range, held as written
// over), each build's entry with the image's CRC32 before and after it, the last kKeptBuilds
// builds kept.
Ledger next_ledger(const Ledger& old, const CheckedPlaces& checked,
                   std::span<const formats::FreeRange> free, std::vector<LedgerPlace> written,
                   io::ImageReader& before, const ImageSums& sums, const std::string& manifest);

// The image with the patches applied, as a build leaves it.
std::vector<std::uint8_t> patched(std::span<const std::uint8_t> image,
                                  std::span<const io::Patch> patches);

// The files a run leaves beside the manifest, written and waiting for the image to be
// replaced. The manifest's folder is locked while it lives, so that two runs on the same
// soundtrack never meet there.
class Record {
  public:
    Record(const std::string& manifest, std::ostream& err);
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // The folder's lock could not be had: a refusal, or nothing.
    io::Expected<void> locked() const;
    // The file written whole beside path and flushed, to be renamed into place by publish().
    io::Expected<void> add(const std::string& path, std::span<const std::uint8_t> bytes);
    // The same, but its bytes only started on their way to the disk: files started together
    // and then flushed wait for the disk about once, not once each.
    io::Expected<void> start(const std::string& path, std::span<const std::uint8_t> bytes);
    // Flushes and closes every file started; before publish().
    io::Expected<void> flush();
    // Renames every file added into place, all or none; then removes the files named.
    io::Expected<void> publish(const std::vector<std::string>& gone, std::ostream& err);

  private:
    std::string folder_;
    io::DirectoryLock lock_;
    std::deque<io::PendingFile> files_;
    std::size_t flushed_ = 0; // the first files_, flushed and closed
};

// A build's record: the new ledger and the reverse patch, added to the record; the undo
// patches the new ledger drops, for publish() to remove.
io::Expected<std::vector<std::string>> record_build(Record& record, const std::string& manifest,
                                                    const Ledger& old, const Ledger& next,
                                                    std::span<const std::uint8_t> undo);

} // namespace soundtrack
