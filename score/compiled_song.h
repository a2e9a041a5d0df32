// A compiled song, as the compiler hands it to the outputs: the bytes each output receives and
// what the report tells about them. The targets see nothing of the compiler but this value.
#pragma once

#include "formats/spc_layout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace score {

enum class Record { instrument, drum };

// One header directive's bytes, at an offset inside the song's instrument or drum set record.
struct RecordWrite {
    Record record;
    int offset;
    int size;
    std::array<std::uint8_t, formats::kDrumSlotSize> bytes;
};

// A place in the score, as the messages count lines and columns.
struct SourcePos {
    std::int32_t line;
    std::int32_t col;
    std::int32_t offset = -1; // index into the score text; negative: not known
};

// One compiled channel: positions count from the block's first byte.
struct SongChannel {
    std::int32_t start;
    std::int32_t loop;   // 0: the channel has no loop point
    std::int32_t length; // in ticks, 64 to a whole note
};

struct Song {
    std::vector<std::uint8_t> block; // the SPC data block, its header filled in
    std::array<std::uint8_t, formats::kInstrumentRecordSize> instrument_record{};
    std::array<std::uint8_t, formats::kDrumRecordSize> drum_record{};
    std::vector<RecordWrite> record_writes; // the directives' bytes in score order
    std::vector<SongChannel> channels;      // the channels compiled, in order
    // Where a comment began that never ended: the score ended in it.
    std::optional<SourcePos> unclosed_comment;

    std::int32_t length() const { return static_cast<std::int32_t>(block.size()); }
};

} // namespace score
