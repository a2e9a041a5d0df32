// Song block (and records) back to a score. Every score this writes compiles to exactly the
// bytes it was made from; a block that no score can produce is refused with one message that
// says where and why.
#pragma once

#include "formats/spc_layout.h"
#include "io/refusal.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace decompiler {

using InstrumentRecord = std::array<std::uint8_t, formats::kInstrumentRecordSize>;
using DrumRecord = std::array<std::uint8_t, formats::kDrumRecordSize>;

// Where the bytes came from, for messages: the file that holds the block and the file
// offset of its first byte (0 for a song file), and the records' files and offsets.
struct Origin {
    std::string block_file;
    std::int64_t block_offset = 0;
    std::string instrument_file;
    std::int64_t instrument_offset = 0;
    std::string drum_file;
    std::int64_t drum_offset = 0;
};

struct Song {
    std::span<const std::uint8_t> block; // exactly the block's length
    std::optional<InstrumentRecord> instrument;
    std::optional<DrumRecord> drum;
};

struct Options {
    bool annotate = false; // each line's block position and the channel's running ticks
    // Read every channel by the exact search by levels alone, without the quicker depth-first
    // one first, which otherwise answers nearly every channel before the levels are tried.
    bool levels_only = false;
};

// Why a song has no score: one message, printed as it stands, that says where and why.
using Refusal = io::Refusal;
inline Refusal no_score(std::string message) {
    return io::refusal(io::Cause::bad_input, std::move(message));
}

// The score, or the refusal that says why there is none.
struct Result {
    std::optional<std::string> score;
    std::optional<Refusal> refusal;
};

Result decompile(const Song& song, const Origin& origin, const Options& options);

} // namespace decompiler
