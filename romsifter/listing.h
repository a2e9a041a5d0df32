// romsifter --list and --json: the image's map of music for a person or for a script. Only
// reads the image.
#pragma once

#include "io/file_io.h"

#include <ostream>
#include <string>

namespace romsifter {

enum class ListFormat { text, json };

// Prints the map of the open image; false when a read of it failed, with errno saying why
// (0 when a read came back short).
bool list_image(io::File& image, const std::string& path, ListFormat format, std::ostream& out);

} // namespace romsifter
