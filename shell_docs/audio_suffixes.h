// The file name suffixes of the sound files blockpress reads, as the installed libsndfile
// knows them when the completions are made.
#pragma once

#include <string>
#include <vector>

namespace shell_docs {

// Each suffix once, lower case, without the dot: "wav", "flac", "ogg", ...
std::vector<std::string> audio_suffixes();

} // namespace shell_docs
