// Outputs that are whole or untouched. Every file the toolkit writes is written into a fresh
// temporary file beside its target ("TARGET.part-XXXXXXXX", created exclusively) and renamed
// over the target once complete, so a full disk, an I/O error or a kill at any moment leaves
// the target as it was; on failure the temporary file is removed.
//
//   replace_file(path, bytes)   a whole-file output in one call: locks the target's directory,
//                               removes what killed runs left for this target, writes, renames.
//   PendingFile                 the same in steps, for a program that writes several files
//                               (create all, write, then publish) or builds one piecewise.
//   DirectoryLock               an advisory lock (flock) on a directory, for runs that must not
//                               meet there; remove_leftovers() deletes temporaries of killed
//                               runs and is only safe while that lock is held.
//   publish_set(files)          publishes finished PendingFiles together: one flush for all,
//                               the renames, the directory flushes; on request the old targets
//                               come back when a rename fails.
//   ImageUpdate                 a file changed in place in a few regions (the ROM image): the
//                               copy (owner, group, attributes and ACLs kept), the regions,
//                               fsync, rename and a directory fsync, under a lock on the file
//                               held from opening to the rename.
//
// Every output is flushed to the disk before its rename and its directory after it, so that
// after a power loss the name holds the old file or the whole new one. Interrupted system
// calls are retried. A run that waits more than a second for another run's lock says so on
// the stream it was given, and one that waits longer than its limit gives up.
//
// A failure is returned as the step that failed and the errno it got there, so that a
// message gives the system's own reason without asking the file system again.
//
// A symbolic link is followed: the file it leads to is replaced and the link stays. A target
// that exists but is no regular file (/dev/null, a FIFO, a terminal) cannot be replaced by a
// rename; it is written in place, as a plain open would.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace io {

class PendingFile;
struct Patch;

// The step of an output that failed.
enum class OutputStep {
    create,          // the temporary file (or a target written in place) could not be opened
    open,            // the file to update could not be opened for reading and writing
    lock,            // nor locked
    attributes,      // the copy could not get the file's owner, group, attributes or ACLs
    copy,            // the file's bytes could not be copied into its replacement
    write,           // the new bytes could not be written
    flush,           // the file (or, for a set, its file system) could not be flushed
    close,           // closing the file reported an error
    link,            // an old target could not be linked aside
    rename,          // the file could not be renamed over its target
    directory_flush, // the rename is done, but its directory could not be flushed
};

// Which step failed and the errno it got there, for the reason a report gives. error is 0
// where the system reported none: the path names no regular file, or other runs kept
// replacing it while this one waited for its lock.
struct OutputFailure {
    OutputStep step = OutputStep::create;
    int error = 0;
};

enum class OutputStatus {
    ok,
    cannot_create, // the target's directory takes no new file, or the target is a directory
    cannot_write,  // a write, flush or the rename failed; the target is unchanged
};

// What an output step came to: done, or how it failed.
struct [[nodiscard]] OutputResult {
    std::optional<OutputFailure> failure;

    explicit operator bool() const { return !failure.has_value(); }
    // The failure as a whole-file output's callers tell it apart: whether the file could
    // be created at all.
    OutputStatus status() const {
        if (!failure) return OutputStatus::ok;
        return failure->step == OutputStep::create ? OutputStatus::cannot_create
                                                   : OutputStatus::cannot_write;
    }
};

// Writes bytes as the whole new content of path.
OutputResult replace_file(const std::string& path, std::span<const std::uint8_t> bytes);
// The same for an output written in pieces: fill writes them into the temporary file.
OutputResult replace_file(const std::string& path,
                          const std::function<OutputResult(PendingFile&)>& fill);

class PendingFile {
  public:
    // durable: fsync the file before the rename and its directory after it; deferred: the
    // same, but left to publish_set, which flushes a whole set at once.
    enum class Sync { none, durable, deferred };

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile(); // removes the temporary file unless it was published

    // Creates the temporary file (with the permission bits of an existing target).
    OutputResult create(const std::string& target, Sync sync = Sync::none);
    OutputResult write(std::span<const std::uint8_t> bytes);
    // Each patch at its offset, those that lie end to end in one write.
    OutputResult write_patches(std::span<const Patch> patches);
    // Copies the first size bytes of the open file from, in the kernel where it can and in
    // bounded chunks where it cannot; holes stay holes.
    OutputResult copy_from(int from, std::int64_t size);
    // Flushes (when durable) and closes the temporary file.
    OutputResult finish();
    // Renames the finished temporary file over the target (and flushes its directory, when
    // durable).
    OutputResult publish();
    // Only the rename.
    OutputResult rename_into_place();

    // The path as given, for messages.
    const std::string& target() const { return target_; }
    // The path the rename replaces (links followed), and the open temporary file.
    const std::string& replaced() const { return real_; }
    int descriptor() const { return fd_; }
    Sync sync() const { return sync_; }
    bool in_place() const { return in_place_; }

  private:
    std::string target_;
    std::string real_; // the path the rename replaces: target_ with its links followed
    std::string temp_;
    int fd_ = -1;
    bool in_place_ = false;
    Sync sync_ = Sync::none;
};

// How long a run waits for another run's lock before it refuses, and whom it tells (when
// given) that it waits, after a second. A wait on a thread of its own can be called off by
// another thread through `called_off` (the wait then ends with ECANCELED).
inline constexpr std::chrono::seconds kDefaultLockWait{60};
struct LockWait {
    std::ostream* told = nullptr;
    std::chrono::seconds limit = kDefaultLockWait;
    const std::atomic<bool>* called_off = nullptr;
};

class DirectoryLock {
  public:
    // Waits until the lock is held or the wait's limit has passed. When the directory does
    // not exist nothing is locked and the caller's own open of a file there reports it;
    // any other failure (the directory unreadable, flock refused, the limit passed) is
    // error(), and the caller refuses to run unlocked.
    explicit DirectoryLock(const std::string& dir, const LockWait& wait = {});
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    // The errno that kept the lock (ETIMEDOUT: the wait's limit passed), or 0.
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// Removes every "NAME.part-XXXXXXXX" in dir for which is_target(NAME) holds.
void remove_leftovers(const std::string& dir,
                      const std::function<bool(std::string_view)>& is_target);

// Publishes finished files as one set: flushes the deferred ones (one syncfs for them all),
// renames each over its target, then flushes their directories. With keep_old, each old
// target is first hard-linked aside and, when a rename fails, every renamed target gets its
// old file back (a target that did not exist is removed again), so a failure leaves the old
// set. Returns the file that failed and how, or nothing.
struct SetFailure {
    std::size_t file; // its index in files
    OutputFailure failure;
};
std::optional<SetFailure> publish_set(std::span<PendingFile* const> files, bool keep_old);

// Bytes that land at a file offset: one change to an image. (Where something lies in the
// image, without its bytes, is a formats::ImageSpan.)
struct Patch {
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
};

class ImageUpdate {
  public:
    enum class Opened {
        ok,
        cannot_open,
        hard_linked,   // replacing it would split its links
        foreign_owner, // its owner or group could not be given to the copy
    };
    enum class Replaced {
        ok,
        failed,      // nothing changed
        not_flushed, // the file was replaced, but the directory could not be flushed
    };
    struct Opening {
        Opened status = Opened::ok;
        OutputFailure failure; // the step that failed and its errno, when cannot_open
        // What the errno is about when it is not the file: the directory that takes no copy.
        std::string directory;
    };
    struct Outcome {
        Replaced status = Replaced::failed;
        OutputFailure failure; // the step that failed and its errno, unless ok
        // Whether the replacement is done and flushed, for callers that need no more detail.
        explicit operator bool() const { return status == Replaced::ok; }
    };
    // probe: the same checks as an update, with the file opened only for reading, nothing
    // locked and nothing removed; such an update cannot replace anything. Both refuse a file
    // whose directory this process may not write, since the copy is made there.
    enum class Mode { update, probe };

    // Opens the file for update and locks it within the wait's limit (ETIMEDOUT after it),
    // telling the wait's stream if that takes more than a second. A file with more than one hard
    // link is refused, since replacing it would split the links, and so is a file whose owner and
    // group the copy could not get.
    Opening open(const std::string& path, Mode mode = Mode::update, const LockWait& wait = {});
    std::optional<std::int64_t> size() const;
    // Reads the file as opened (also when probing): how many bytes arrived, fewer only at
    // its end, or nothing when the read failed.
    std::optional<std::size_t> read_at(std::int64_t offset, std::span<std::uint8_t> bytes) const;
    // Replaces the file by a copy of itself with the regions applied, durably; the copy
    // keeps the file's owner, group, extended attributes, ACLs and permission bits (less
    // set-user-ID and set-group-ID). Unless ok or not_flushed, the file has not changed.
    Outcome replace(std::span<const Patch> patches);
    // Makes that copy ahead of replace() and starts its bytes on their way to the disk, so
    // that a caller can have it made on a thread of its own while it works out the regions;
    // meanwhile only read_at() and size() may be called. How it went is replace()'s to
    // report; a copy that is never used is removed with this object.
    void prepare();

    ImageUpdate() = default;
    ImageUpdate(const ImageUpdate&) = delete;
    ImageUpdate& operator=(const ImageUpdate&) = delete;
    ~ImageUpdate();

  private:
    Opening probe(const std::string& path);

    std::string path_;
    int fd_ = -1;
    off_t size_ = 0;
    Mode mode_ = Mode::update;
    std::optional<PendingFile> copy_; // made by prepare()
    OutputResult copied_;             // and how that went
};

} // namespace io
