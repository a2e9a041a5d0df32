// An output file that appears under its name only once it is complete: it is written to a
// fresh temporary file beside the target and renamed over the target at the end. Until then
// a file of the target's name keeps its old content, and a run that fails leaves no trace.
#pragma once

#include "formats/file_io.h"

#include <cstdint>
#include <span>
#include <string>

namespace scorewright {

class PendingFile {
  public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Creates the temporary file; false when the target's directory does not take files.
    bool create(const std::string& target);
    // Writes the whole content and closes the temporary file.
    bool finish(std::span<const std::uint8_t> bytes);
    // Renames the finished temporary file over the target.
    bool publish();

    const std::string& target() const { return target_; }

  private:
    std::string target_;
    std::string temp_;
    formats::File file_;
};

} // namespace scorewright
