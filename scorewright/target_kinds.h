// The two kinds of target, for make_target (target.cpp), and what they share.
#pragma once

#include "scorewright/target.h"

#include <string>

namespace scorewright {

std::unique_ptr<Target> make_image_target(const Settings& s, std::ostream& err);
std::unique_ptr<Target> make_song_files_target(const Settings& s, std::ostream& err);

// Prints the write failure message for path, and the system's reason for error on err; returns the
// fatal status.
int write_failure(const std::string& path, int error, std::ostream& out, std::ostream& err);

} // namespace scorewright
