// The command-line rows that name a song's tables and the song, for the programs that find a
// song in an image: the compiler that writes it and the decompiler that reads it.
#pragma once

#include "io/option_table.h"
#include "io/refusal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
                                                  .aliases = "--spc_index",
                                                  .range = "from 0 to 255 (0x00 to 0xFF)"};

// A shared row with a program's own text for a missing value (%s: the option as typed).
constexpr io::OptionDoc with_missing(io::OptionDoc row, const char* missing) {
    row.missing = missing;
    return row;
}

// An SPC index typed beyond 0 to 255 stands for the song of its low 8 bits: the warning that
// says which ("-i 300 is song 2C (its low 8 bits)"); nothing for an index within.
std::optional<std::string> index_reduced(std::string_view option, std::string_view typed,
                                         std::int32_t value);

// A song as typed and as the dump names it: "song 300 (2C)", or "song 2C" where the two agree
// ("0x2C", or a single decimal digit).
std::string song_as_typed(std::string_view typed, int index);
// The same for any numbered thing: as_typed("Sample", "62", 0x3E) is "Sample 62 (3E)".
std::string as_typed(std::string_view noun, std::string_view typed, int index);

// What -L does to a command line's song table offsets (negative: not given): each one not given
// becomes the game layout's; one given otherwise is refused rather than taken for the wrong table.
io::Expected<void> apply_game_layout(std::int32_t& spc, std::int32_t& instrument,
                                     std::int32_t& drum);

} // namespace formats
