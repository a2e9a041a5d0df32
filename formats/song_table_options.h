// The command-line rows that name a song's tables and the song, for the programs that find a
// song in an image: the compiler that writes it and the decompiler that reads it.
#pragma once

#include "io/option_table.h"
#include "io/refusal.h"

#include <cstdint>

namespace formats {

inline constexpr io::OptionDoc kSpcTableOffsetOption = {.short_name = "-S",
                                                        .long_name = "--spc-table-offset",
                                                        .value = "N",
                                                        .help =
                                                            "file offset of the SPC pointer table",
                                                        .kind = io::ValueKind::number,
                                                        .aliases = "--spc_table_offset"};
inline constexpr io::OptionDoc kInstrumentTableOffsetOption = {
    .short_name = "-I",
    .long_name = "--instrument-table-offset",
    .value = "N",
    .help = "file offset of the instrument table",
    .kind = io::ValueKind::number,
    .aliases = "--instrument_table_offset"};
inline constexpr io::OptionDoc kDrumTableOffsetOption = {
    .short_name = "-d",
    .long_name = "--drum-table-offset",
    .value = "N",
    .help = "file offset of the drum set table (optional)",
    .kind = io::ValueKind::number,
    .aliases = "--drum_table_offset"};
inline constexpr io::OptionDoc kSpcIndexOption = {.short_name = "-i",
                                                  .long_name = "--spc-index",
                                                  .value = "N",
                                                  .help = "the song number, 0 to 255",
                                                  .kind = io::ValueKind::number,
                                                  .aliases = "--spc_index"};

// A shared row with a program's own text for a missing value (%s: the option as typed).
constexpr io::OptionDoc with_missing(io::OptionDoc row, const char* missing) {
    row.missing = missing;
    return row;
}

// What -L does to a command line's song table offsets (negative: not given): each one not given
// becomes the game layout's; one given otherwise is refused rather than taken for the wrong table.
io::Expected<void> apply_game_layout(std::int32_t& spc, std::int32_t& instrument,
                                     std::int32_t& drum);

} // namespace formats
