// What a build reads before it changes anything: the manifest and every file it names,
// checked whole before a sample is encoded or the image is locked, and the image itself where
// the build only reads it (-n, --patch).
#pragma once

#include "soundtrack/manifest.h"

#include "io/file_io.h"
#include "io/refusal.h"

#include <string>

namespace soundtrack {

// The manifest read and checked: a regular text file of at most 16 MiB, every key and
// number, the free ranges' form and reach, no item named twice, at least one item, and every
// file it names a regular file.
io::Expected<Manifest> read_checked_manifest(const std::string& path);

// The image opened to be read only: an image this process may not write still serves a
// plan or a patch.
io::Expected<io::File> open_to_read(const std::string& rom);

} // namespace soundtrack
