// Outputs that go out together (a dump's files, a song's three files): finished PendingFiles
// published as one set, with one flush of their file system for them all.
#pragma once

#include "io/output_file.h"

#include <cstddef>
#include <optional>
#include <span>

namespace io {

// The file of a set that failed, and how.
struct SetFailure {
    std::size_t file; // its index in files
    OutputFailure failure;
};

// Publishes finished files as one set: flushes the deferred ones (one syncfs for them all),
// renames each over its target, then flushes their directories. With keep_old, each old
// target is first hard-linked aside and, when a rename fails, every renamed target gets its
// old file back (a target that did not exist is removed again), so a failure leaves the old
// set. Returns the file that failed and how, or nothing.
std::optional<SetFailure> publish_set(std::span<PendingFile* const> files, bool keep_old);

} // namespace io
