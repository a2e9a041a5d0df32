// What a step of an output comes to: done, or the step that failed and the errno it got
// there, so that a message gives the system's own reason without asking the file system again.
#pragma once

#include <optional>

namespace io {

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

} // namespace io
