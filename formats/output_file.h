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
//   ImageUpdate                 a file changed in place in a few regions (the ROM image): the
//                               copy, the regions, fsync, rename and a directory fsync, under a
//                               lock on the file held from opening to the rename.
//
// A symbolic link is followed: the file it leads to is replaced and the link stays. A target
// that exists but is no regular file (/dev/null, a FIFO, a terminal) cannot be replaced by a
// rename; it is written in place, as a plain open would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace formats {

enum class OutputStatus {
    ok,
    cannot_create, // the target's directory takes no new file, or the target is a directory
    cannot_write,  // a write, flush or the rename failed; the target is unchanged
};

// Writes bytes as the whole new content of path.
OutputStatus replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

class PendingFile {
  public:
    enum class Sync { none, durable }; // durable: fsync the file, and the directory after rename

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile(); // removes the temporary file unless it was published

    // Creates the temporary file (with the permission bits of an existing target).
    bool create(const std::string& target, Sync sync = Sync::none);
    bool write(std::span<const std::uint8_t> bytes);
    bool write_at(std::int64_t offset, std::span<const std::uint8_t> bytes);
    // Appends size bytes of the open file from (its offset 0 on), in the kernel where it can.
    bool copy_from(int from, std::int64_t size);
    // Flushes (when durable) and closes the temporary file.
    bool finish();
    // Renames the finished temporary file over the target.
    bool publish();

    // The path as given, for messages.
    const std::string& target() const { return target_; }

  private:
    std::string target_;
    std::string real_; // the path the rename replaces: target_ with its links followed
    std::string temp_;
    int fd_ = -1;
    bool in_place_ = false;
    Sync sync_ = Sync::none;
};

class DirectoryLock {
  public:
    // Blocks until the lock is held; when the directory cannot be opened nothing is locked
    // and the caller's own open of a file there reports the problem.
    explicit DirectoryLock(const std::string& dir);
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

  private:
    int fd_ = -1;
};

// Removes every "NAME.part-XXXXXXXX" in dir for which is_target(NAME) holds.
void remove_leftovers(const std::string& dir,
                      const std::function<bool(std::string_view)>& is_target);

// Bytes that land at a file offset.
struct Region {
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
};

class ImageUpdate {
  public:
    enum class Opened { ok, cannot_open, hard_linked };
    // probe: the same checks as an update, with the file opened only for reading, nothing
    // locked and nothing removed; such an update cannot replace anything.
    enum class Mode { update, probe };

    // Opens the file for update and locks it; a file with more than one hard link is refused,
    // since replacing it would split the links.
    Opened open(const std::string& path, Mode mode = Mode::update);
    std::optional<std::int64_t> size() const;
    // Reads the file as opened (also when probing): how many bytes arrived, fewer only at
    // its end, or nothing when the read failed.
    std::optional<std::size_t> read_at(std::int64_t offset, std::span<std::uint8_t> bytes) const;
    // Replaces the file by a copy of itself with the regions applied, durably. Only after a
    // true result has the file changed (a failing directory flush excepted: the rename is
    // done then, but may not survive a crash).
    bool replace(std::span<const Region> regions);

    ImageUpdate() = default;
    ImageUpdate(const ImageUpdate&) = delete;
    ImageUpdate& operator=(const ImageUpdate&) = delete;
    ~ImageUpdate();

  private:
    Opened probe(const std::string& path);

    std::string path_;
    int fd_ = -1;
    off_t size_ = 0;
    Mode mode_ = Mode::update;
};

} // namespace formats
