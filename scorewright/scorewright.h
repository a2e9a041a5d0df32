// The score compiler as a library: `run` is the whole program; the pieces below let tests,
// fuzzers and benchmarks drive a compile without files.
#pragma once

#include "scorewright/compiler.h"

#include "formats/output_file.h"
#include "formats/standard_output.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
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
    bool verbose = false; // report what was written where, and why a run failed
    bool dry_run = false; // every check of a real run, and its report, but no writes
};

using formats::Region;

// Runs the program on its arguments (without the program name); returns the exit status:
// 0, 1 after a syntax error, -1 after any other failure. Warnings and notices go to err.
int run(std::span<const std::string> args, std::ostream& out,
        std::ostream& err = formats::discarded());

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

} // namespace scorewright
