// One output that is whole or untouched. Every file the toolkit writes is written into a fresh
// temporary file beside its target ("TARGET.part-XXXXXXXX", created exclusively) and renamed
// over the target once complete, so a full disk, an I/O error or a kill at any moment leaves
// the target as it was; on failure the temporary file is removed.
//
//   replace_file(path, bytes)   a whole-file output in one call: locks the target's directory,
//                               removes what killed runs left for this target, writes, renames.
//   PendingFile                 the same in steps, for a program that writes several files
//                               (create all, write, then publish: io/output_set.h) or builds
//                               one piecewise.
//
// A durable output is flushed to the disk before its rename and its directory after it, so
// that after a power loss the name holds the old file or the whole new one. Interrupted system
// calls are retried.
//
// A symbolic link is followed: the file it leads to is replaced and the link stays. A target
// that exists but is no regular file (/dev/null, a FIFO, a terminal) cannot be replaced by a
// rename; it is written in place, as a plain open would.
#pragma once

#include "io/output_result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace io {

class PendingFile;

// Bytes that land at a file offset: one change to an image. (Where something lies in the
// image, without its bytes, is a formats::ImageSpan.)
struct Patch {
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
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

} // namespace io
