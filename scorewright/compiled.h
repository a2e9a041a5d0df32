// The compiled song as the program's outputs receive it from the compiler.
#pragma once

#include "score/compiled_song.h"

namespace scorewright {

using score::Record;
using score::RecordWrite;
using score::Song;
using score::SongChannel;
using score::SourcePos;

} // namespace scorewright
