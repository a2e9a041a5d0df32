// romsifter --list and --json: the image's map of music for a person or for a script. Only
// reads the image.
#pragma once

#include "io/file_io.h"
#include "io/refusal.h"

#include <ostream>
#include <string>

namespace romsifter {

enum class ListFormat { text, json };

// Prints the map of the open image; the refusal, with the errno of the read, when a read of
// it failed.
io::Expected<void> list_image(io::File& image, const std::string& path, ListFormat format,
                              std::ostream& out);

// "Unable to read rom file": a read of the image at path failed with errno error.
io::Refusal unreadable_image(const std::string& path, int error);

} // namespace romsifter
