// How a program's run ends: the status every program's run() returns and its main() passes
// on to the process.
#pragma once

namespace io {

// Unscoped so that a run() returns it as the int the process ends with.
enum ExitStatus : int {
    kSuccess = 0, // also after a usage, help or version text
    // scorewright: the score has a syntax error (or a warning under -W error); nothing was
    // written.
    kSyntaxError = 1,
    // The run replaced the image or an output, but its report could not be written on
    // standard output: the change is done and must not be retried as a refused run would be.
    kReportLost = 3,
    // The same status for any step after the change that failed: the change is done.
    kChangedThenFailed = 3,
    // A bad command line, a file that cannot be opened, created or written, or any other
    // fatal error. The process exit status is 255.
    kFatal = -1,
};

} // namespace io
