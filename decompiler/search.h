// The search for a reading of one channel (search.cpp, and levels.h when it needs the exact
// search): which "%b"/"%f" commands take two argument bytes, so that the channel ends where
// the header says and every loop and the closing jump agree.
#pragma once

#include "decompiler/decompile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace decompiler {

// A channel's bytes, from its start up to the next channel's start or the block's end.
struct Span {
    std::int32_t begin;
    std::int32_t end;
};

// One channel's parse: the positions of its "%b"/"%f" commands that take two argument
// bytes, or the refusal. `channel` counts from 0.
struct Parse {
    bool ok = false;
    std::vector<std::int32_t> two_argument_positions;
    std::int32_t loop_point = -1; // where the closing jump goes, when the channel has one
    std::optional<Refusal> refusal;
    std::uint64_t states = 0; // states visited, and the work of the search by levels if it ran
};
Parse parse_channel(std::span<const std::uint8_t> block, Span span, int channel,
                    const Origin& origin, bool levels_only = false);

} // namespace decompiler
