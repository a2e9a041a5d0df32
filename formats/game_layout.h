// The one image layout the toolkit knows: every music table at a fixed file offset, sized by
// the song count byte. The extractor reads it, the compiler and the sample writer check their
// writes against it, and the image map is built from it.
#pragma once

#include "formats/spc_layout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace formats {

inline constexpr int kGameSampleCount = 62;
inline constexpr int kGameSongRoom = 83; // entries the song tables have room for
inline constexpr int kGameWordSize = 2;
inline constexpr int kGameWordMax = 0xFFFF; // a table's word: a loop point, a pitch, an ADSR
inline constexpr int kGameCountSize = 1;
inline constexpr int kBySongCount = -1; // a table with as many entries as the count byte says

enum class GameTable {
    song_count,
    sample_pointers,
    sample_loops,
    sample_pitch,
    sample_adsr,
    spc_pointers,
    instruments,
    drum_sets,
    volumes,
};
inline constexpr int kGameTableCount = 9;

struct GameTableLayout {
    std::string_view name;
    std::int64_t offset;
    int entry_size;
    int entries; // or kBySongCount
};

inline constexpr std::array<GameTableLayout, kGameTableCount> kGameLayout = {{
    {"song count byte", 0x70AE9, kGameCountSize, 1},
    {"sample pointer table", 0x70AEA, kPointerSize, kGameSampleCount},
    {"sample loop table", 0x70BA4, kGameWordSize, kGameSampleCount},
    {"sample pitch table", 0x70C20, kGameWordSize, kGameSampleCount},
    {"sample ADSR table", 0x70C9C, kGameWordSize, kGameSampleCount},
    {"SPC pointer table", 0x70D18, kPointerSize, kBySongCount},
    {"instrument table", 0x70E11, kInstrumentRecordSize, kBySongCount},
    {"drum set table", 0x71871, kDrumRecordSize, kBySongCount},
    {"volume table", 0x7241D, kGameWordSize, kBySongCount},
}};

constexpr const GameTableLayout& game_table(GameTable table) {
    return kGameLayout[static_cast<std::size_t>(table)];
}

// Entries a table has at this song count.
constexpr int game_table_entries(GameTable table, int song_count) {
    int entries = game_table(table).entries;
    return entries == kBySongCount ? song_count : entries;
}

// The bytes a table is given in the image: its fixed size, or its room for the song tables.
constexpr std::int64_t game_table_room(GameTable table) {
    const GameTableLayout& layout = game_table(table);
    int entries = layout.entries == kBySongCount ? kGameSongRoom : layout.entries;
    return std::int64_t{layout.entry_size} * entries;
}

// File offset of a table's entry, counted from 0 (sample number n is entry n - 1). 64-bit,
// so that no entry can overflow on the way to a range check.
constexpr std::int64_t game_entry_offset(GameTable table, int entry) {
    return game_table(table).offset + std::int64_t{game_table(table).entry_size} * entry;
}

constexpr std::int64_t game_table_end(GameTable table, int song_count) {
    return game_entry_offset(table, game_table_entries(table, song_count));
}

// The count byte and the four sample tables lie back to back up to the SPC pointer table,
// and each song table's room ends where the next begins.
static_assert(game_table_end(GameTable::song_count, 0) ==
              game_table(GameTable::sample_pointers).offset);
static_assert(game_table_end(GameTable::sample_pointers, 0) ==
              game_table(GameTable::sample_loops).offset);
static_assert(game_table_end(GameTable::sample_loops, 0) ==
              game_table(GameTable::sample_pitch).offset);
static_assert(game_table_end(GameTable::sample_pitch, 0) ==
              game_table(GameTable::sample_adsr).offset);
static_assert(game_table_end(GameTable::sample_adsr, 0) ==
              game_table(GameTable::spc_pointers).offset);
static_assert(game_table_end(GameTable::spc_pointers, kGameSongRoom) ==
              game_table(GameTable::instruments).offset);
static_assert(game_table_end(GameTable::instruments, kGameSongRoom) ==
              game_table(GameTable::drum_sets).offset);
static_assert(game_table_end(GameTable::drum_sets, kGameSongRoom) ==
              game_table(GameTable::volumes).offset);

// The smallest image that holds the tables: up to the SPC pointer table while the count is
// unknown (the image cannot hold the count byte and the sample tables), else up to the last
// song's volume word.
constexpr std::int64_t game_tables_needed(std::optional<int> song_count) {
    if (!song_count) return game_table(GameTable::spc_pointers).offset;
    return game_table_end(GameTable::volumes, *song_count);
}

// The song tables' offsets as the compiler takes them on its command line.
inline constexpr std::int64_t kGameSpcTableOffset = game_table(GameTable::spc_pointers).offset;
inline constexpr std::int64_t kGameInstrumentTableOffset =
    game_table(GameTable::instruments).offset;
inline constexpr std::int64_t kGameDrumTableOffset = game_table(GameTable::drum_sets).offset;

// Whether a command line's song table offsets (negative: not given) are the game layout's; the
// drum set table may be left out.
constexpr bool is_game_layout(std::int64_t spc, std::int64_t instrument, std::int64_t drum) {
    return spc == kGameSpcTableOffset && instrument == kGameInstrumentTableOffset &&
           (drum < 0 || drum == kGameDrumTableOffset);
}

// A table offset given otherwise than the game layout has it.
struct LayoutMismatch {
    std::int64_t layout;
    std::int32_t given;
    const char* option;
};

// What -L does to a command line's song table offsets: each one not given (negative) becomes
// the layout's; one given otherwise is the mismatch, rather than quietly read from the wrong
// table.
inline std::optional<LayoutMismatch> settle_game_layout(std::int32_t& spc, std::int32_t& instrument,
                                                        std::int32_t& drum) {
    struct Table {
        std::int32_t& offset;
        std::int64_t layout;
        const char* option;
    };
    const Table tables[] = {{spc, kGameSpcTableOffset, "-S"},
                            {instrument, kGameInstrumentTableOffset, "-I"},
                            {drum, kGameDrumTableOffset, "-d"}};
    for (const Table& t : tables) {
        if (t.offset < 0) t.offset = std::int32_t(t.layout);
        if (t.offset != t.layout) return LayoutMismatch{t.layout, t.offset, t.option};
    }
    return std::nullopt;
}

} // namespace formats
