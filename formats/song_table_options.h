// The command-line rows that name the image, a song's tables and the song, and the free space
// of an image, for the programs that find music in an image: the compiler that writes a song,
// the decompiler that reads one and the sample writer.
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

// The image a run reads from, or replaces by its updated copy.
constexpr io::OptionDoc rom_file_option(std::string_view help) {
    return {.short_name = "-r",
            .long_name = "--rom-file",
            .value = "PATH",
            .complete = io::Complete::rom,
            .help = help,
            .kind = io::ValueKind::path,
            .aliases = "--rom_file"};
}
inline constexpr io::OptionDoc kRomFileOption =
    rom_file_option("the ROM image, replaced by its updated copy");

// -L: the three table offsets are the game layout's.
constexpr io::OptionDoc game_layout_option(std::string_view help) {
    return {
        .short_name = "-L", .long_name = "--game-layout", .help = help, .aliases = "--game_layout"};
}

// Where -o auto may put what no longer fits its place (formats::parse_free_range).
inline constexpr io::OptionDoc kFreeOption = {
    .long_name = "--free",
    .value = "FIRST-LAST",
    .help = "free space for -o auto, both ends included\n(0xE0000-0xEFFFF); repeatable",
    .kind = io::ValueKind::path,
    .repeatable = true};

// A shared row with a program's own text for a missing value (%s: the option as typed).
constexpr io::OptionDoc with_missing(io::OptionDoc row, const char* missing) {
    row.missing = missing;
    return row;
}

// An SPC index typed beyond 0 to 255 stands for the song of its low 8 bits: the warning that
// says which ("-i 300 is song 2C (its low 8 bits)"); nothing for an index within.
std::optional<std::string> index_reduced(std::string_view option, std::string_view typed,
                                         std::int32_t value);

// An offset typed in decimal that was most likely meant as hexadecimal, as offsets are written
// everywhere else: its digits read as hexadecimal give a round offset (a multiple of 0x1000)
// that the decimal value is not, or the decimal value lies below `music_begins` (an image of
// the game keeps code there). The warning gives both readings: "-o 80000 is 0x13880; write
// 0x80000 for hexadecimal". Nothing for an offset typed in hexadecimal, or otherwise likely meant.
std::optional<std::string> offset_misread(std::string_view option, std::string_view typed,
                                          std::int64_t value,
                                          std::optional<std::int64_t> music_begins);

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
