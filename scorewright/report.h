// What scorewright tells beyond its progress messages: the help text, the --verbose report of
// a run, and the --dry-run checks that stand in for opening the outputs.
#pragma once

#include "scorewright/compiler.h"
#include "scorewright/scorewright.h"

#include "formats/file_io.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace scorewright {

std::string_view help_text();

// One named part of what a ROM compile writes: the records, the block, the pointer entry.
struct RomPart {
    std::string_view what;
    std::int64_t offset;
    std::int64_t size;
};
inline constexpr std::string_view kPointerEntry = "SPC pointer table entry";

// The parts in the order they are reported; together they cover what rom_writes writes.
std::vector<RomPart> rom_parts(const Compiler& c, const Settings& s);

// After a syntax error: the source line with a caret under the offending token, and where a
// loop block that was left open, or a comment that never ended, began.
void report_syntax_error(const Compiler& c);

// After a song compiled and fitted: what was written where (or, in a dry run, what a real
// run writes), then each channel's place in the block.
void report_song(const Compiler& c, const Settings& s, bool written);

// After an output could not be opened: the reason, as the system words it.
void report_open_failure(const Settings& s, std::ostream& out);

// A dry run's stand-in for creating the song files: the checks and messages of a real run,
// with nothing created.
bool check_song_files(const Settings& s, std::ostream& out);

} // namespace scorewright
