// A file changed in place in a few regions (the ROM image), as one step that every program
// that writes the image takes: opened and locked (the lock held from the opening to the
// rename), copied (owner, group, attributes and ACLs kept), the regions written into the
// copy, flushed, renamed over the file and its directory flushed. Each part returns its value
// or the Refusal that every program prints for that failure, in the same words: on standard
// error, as an output that cannot be written, with the system's reason where a call failed.
#pragma once

#include "io/directory_lock.h"
#include "io/output_file.h"
#include "io/refusal.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace io {

// What keeps an update from going on.
enum class ImageFault : std::uint8_t {
    cannot_open,    // the file cannot be opened for update (or probed) or locked, or its
                    // directory takes no copy
    hard_linked,    // replacing it would split its links
    foreign_owner,  // its owner or group could not be given to the copy
    cannot_replace, // the copy could not be made, written, flushed or renamed: nothing changed
    not_flushed,    // the file was replaced, but its directory could not be flushed
};

// A fault, the step that failed and its errno where a call failed, and the path that errno
// is about: the file, or the directory that takes no copy.
struct ImageFailure {
    ImageFault fault = ImageFault::cannot_open;
    OutputFailure failure;
    std::string about;
    // foreign_owner, when this process owns the file: the file's group, which it is not in.
    std::string group = {};
    // A lock wait that ran out: how long it was, and the run that held the lock where the
    // system tells (lock_holder), for the refusal to name in place of "Connection timed out".
    std::chrono::milliseconds waited = {};
    std::string holder = {};
};

// The Refusal for a failure of the update of `image` (the path as the user gave it).
Refusal refusal_for(const ImageFailure& failure, const std::string& image);

class ImageUpdate {
  public:
    // probe: the same checks as an update, with the file opened only for reading, nothing
    // locked and nothing removed; such an update cannot replace anything. Both refuse a file
    // whose directory this process may not write, since the copy is made there.
    enum class Mode { update, probe };

    // Opens the file for update and locks it within the wait's limit (ETIMEDOUT after it),
    // telling the wait's stream if that takes more than a second. A file with more than one hard
    // link is refused, since replacing it would split the links, and so is a file whose owner and
    // group the copy could not get. A refused opening holds nothing.
    Expected<void> open(const std::string& path, Mode mode = Mode::update,
                        const LockWait& wait = {});
    std::optional<std::int64_t> size() const;
    // Reads the file as opened (also when probing): how many bytes arrived, fewer only at
    // its end, or nothing when the read failed.
    std::optional<std::size_t> read_at(std::int64_t offset, std::span<std::uint8_t> bytes) const;
    // Replaces the file by a copy of itself with the regions applied, durably; the copy
    // keeps the file's owner, group, extended attributes, ACLs and permission bits (less
    // set-user-ID and set-group-ID). Refused, the file has not changed, unless replaced()
    // says that only its directory could not be flushed.
    Expected<void> replace(std::span<const Patch> patches);
    // Makes that copy ahead of replace() and starts its bytes on their way to the disk, so
    // that a caller can have it made on a thread of its own while it works out the regions;
    // meanwhile only read_at() and size() may be called. How it went is replace()'s to
    // report; a copy that is never used is removed with this object.
    void prepare();

    // Whether replace() has put the copy in the file's place.
    bool replaced() const { return replaced_; }
    // After a replace() that only root's privilege allowed (the file's owner may not write
    // it: chmod 444, the usual way to keep a clean ROM), the warning that says so, on err:
    // "PROGRAM: warning: 'game.rom' is read-only (mode 0444); replaced it as root all the
    // same, keeping its mode". Nothing otherwise.
    void tell_if_read_only(std::ostream& err, std::string_view program) const;
    // What the last refused open() or replace() met, for a program that prints fixed texts
    // of its own beside the refusal; nothing after a success.
    const std::optional<ImageFailure>& failure() const { return failure_; }

    ImageUpdate() = default;
    ImageUpdate(const ImageUpdate&) = delete;
    ImageUpdate& operator=(const ImageUpdate&) = delete;
    ~ImageUpdate();

  private:
    std::optional<ImageFailure> open_locked(const std::string& path, const LockWait& wait);
    std::optional<ImageFailure> open_probe(const std::string& path);
    std::optional<ImageFailure> take(const struct stat& held);
    std::optional<ImageFailure> swap_in(std::span<const Patch> regions);
    Expected<void> settle(std::optional<ImageFailure> failure);

    std::string given_; // the path as given, for messages
    std::string path_;  // the path the rename replaces: links followed
    int fd_ = -1;
    off_t size_ = 0;
    mode_t permissions_ = 0; // of the file as opened
    Mode mode_ = Mode::update;
    bool replaced_ = false;
    std::optional<ImageFailure> failure_;
    std::optional<PendingFile> copy_; // made by prepare()
    OutputResult copied_;             // and how that went
};

} // namespace io
