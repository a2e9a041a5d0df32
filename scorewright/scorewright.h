// The score compiler as a library: `run` is the whole program; the pieces below let tests,
// fuzzers and benchmarks drive a compile without files.
#pragma once

#include "scorewright/compiler.h"
#include "scorewright/diagnostics.h"

#include "io/option_table.h"
#include "io/output_file.h"
#include "io/standard_output.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scorewright {

struct Settings {
    std::optional<std::string> mml_file;
    std::optional<std::string> rom_file;
    std::int32_t instrument_table_offset = -1;
    std::int32_t drum_table_offset = -1; // negative: no drum set table
    std::int32_t spc_table_offset = -1;
    std::int32_t spc_index = -1;
    std::int32_t spc_offset = -1;
    bool individual_file = false;
    bool verbose = false;     // report what was written where, and why a run failed
    bool dry_run = false;     // every check of a real run, and its report, but no writes
    bool game_layout = false; // -L: the three table offsets are the game layout's
    bool same_offset = false; // -o same: the block goes where the song's block is now
    bool force = false;       // write over regions of the map that are not the song's own
    std::int32_t volume = -1; // an appended song's volume word; negative: not given
    bool quiet = false;       // no progress messages
    DiagnosticSettings diagnostics;
};

// The options, as --help, the manual page and the bash completion show them.
const io::ProgramDoc& program_doc();

using io::Region;

// The parts a ROM compile writes, as the checks and the report name them.
enum class PartKind { instrument_record, drum_record, spc_data, spc_pointer, count_byte, volume };
struct RomPart {
    PartKind kind;
    std::string_view name; // in the fit and overlap messages: "SPC data"
    std::string_view what; // in the report: "SPC data block"
    std::int64_t offset;
    std::int64_t size;
};
inline constexpr std::string_view kPointerEntry = "SPC pointer table entry";

// The song's own parts in the order they are checked: the instrument table record, the drum
// set record (with a drum set table only), the SPC data, the SPC pointer.
std::vector<RomPart> rom_parts(const Compiler& c, const Settings& s);

// Whether the table offsets are those of the game layout, so that the image's map applies.
bool uses_game_layout(const Settings& s);

// Runs the program on its arguments (without the program name); returns the exit status:
// 0, 1 after a syntax error, -1 after any other failure.
// Warnings, hints and notices go to err; without it they are dropped.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());

// What a compiled song changes in a ROM image, in the order the changes land: the records
// cleared, the directives' slots, the block, the pointer entry.
std::vector<Region> rom_writes(const Compiler& c, const Settings& s);

// The same changes as disjoint, ascending regions holding the final bytes, so that each
// stretch of the image is written once and overlapping writes still end as they would in order.
std::vector<Region> coalesce(std::vector<Region> writes);

// The message for the first region of a ROM compile that does not fit an image of this size
// or that a 16-bit block cannot describe; nothing when the song fits.
std::optional<std::string> misfit(const Compiler& c, const Settings& s,
                                  std::optional<std::int64_t> image_size);

// The message for the first pair of the song's own parts (rom_parts, in their order) that
// share a byte; nothing when they lie apart.
std::optional<std::string> own_overlap(const Compiler& c, const Settings& s);

// The message when the song's SPC offset is one that no 24-bit pointer leads back to; nothing
// when one does.
std::optional<std::string> unreachable(const Settings& s);

} // namespace scorewright
