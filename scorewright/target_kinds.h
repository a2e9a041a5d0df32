// The two kinds of target, for make_target (target.cpp), and what they share.
#pragma once

#include "scorewright/target.h"

#include <string>

namespace scorewright {

std::unique_ptr<Target> make_image_target(const Settings& s, std::ostream& err);
std::unique_ptr<Target> make_song_files_target(const Settings& s, std::ostream& err);

// The write failure message for path, with the system's reason for error.
io::Refusal write_failure(const std::string& path, int error);

} // namespace scorewright
