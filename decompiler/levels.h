// The exact search for a channel's reading, by loop levels: for a state of one level (its
// position, what its loop block has seen, whether the closing jump's target was passed) it
// computes once where that level's block can end, and how much nesting below it that needs,
// whatever the open loops around it. So the work grows with the states of one level, not
// with the stacks of open loops, which a depth-first search over whole stacks can meet in
// numbers that grow exponentially with the channel's length.
#pragma once

#include "decompiler/search.h"

#include <cstdint>
#include <span>
#include <vector>

namespace decompiler {

struct LevelReading {
    enum class Status { found, none, too_much };
    Status status = Status::none;
    std::vector<std::int32_t> two_argument_positions; // ascending
    std::int32_t loop_point = -1;
    std::uint64_t work = 0;
};

LevelReading read_by_levels(std::span<const std::uint8_t> block, Span span);

} // namespace decompiler
