// What one output, a set of outputs, the directory lock and the image update share: the
// paths they work on and the system calls they make, retried while a signal interrupts them.
// A failure is the step that failed and the errno it got there, so that a message gives the
// system's own reason without asking the file system again.
#pragma once

#include "io/output_result.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace io {

inline constexpr int kNameAttempts = 16; // exclusive creates tried under fresh names
// A temporary file is "TARGET" + kTempMark + kTempSuffixDigits lower-case hex digits.
inline constexpr std::string_view kTempMark = ".part-";
inline constexpr std::size_t kTempSuffixDigits = 8;

// The path with each symbolic link in its last component replaced by what it names, even
// when the link dangles (then the file is made where the link points); `st` gets the status
// of what the path names, or nothing when there is no such file.
std::string follow_links(std::string path, std::optional<struct stat>* st = nullptr);
// The directory a path names its file in ("." for a bare name), and the file's name there.
std::string dir_of(const std::string& path);
std::string name_of(const std::string& path);
// A fresh temporary name beside real; owner tells apart names made in the same instant.
std::string temp_name(const std::string& real, const void* owner);

int open_retried(const char* path, int flags, mode_t mode = 0);
bool flush(int fd);
bool rename_retried(const std::string& from, const std::string& to);
// Flushes a directory: 0, or the errno of what failed.
int sync_directory(const std::string& dir);

// The step that failed, with the errno it left (or the one given).
inline OutputResult failed(OutputStep step, int error = errno) {
    return {OutputFailure{step, error}};
}
inline const OutputResult kDone{};

} // namespace io
