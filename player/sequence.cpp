/*
 * Plays each started channel to its stop through its own ChannelReader, one after another, and
 * gathers the events into one Sequence that is sorted only when all are in. first_arrival steps
 * the same kind of reader over the same starts, but keeps a time instead of the events. Neither
 * keeps state between calls.
 */
#include "player/sequence.h"

#include "formats/bytes.h"
#include "formats/spc_layout.h"
#include "player/channel_reader.h"
#include "player/song_block.h"

#include <algorithm>

namespace player {

namespace {

// Beyond this many notes a song is cut (a loop block of 256 passes inside another is a
// song of days); the cut is named.
constexpr std::size_t kMostNotes = std::size_t{1} << 22;

void collect(ChannelReader& reader, Sequence& sequence) {
    while (auto event = reader.next()) {
        if (event->kind == ChannelEvent::Kind::tempo) {
            sequence.tempos.push_back({event->start, event->tempo, reader.channel()});
            continue;
        }
        // The notes of all channels share this limit, so once it is reached a later channel stops
        // at its own first note and adds its own line to cut.
        if (sequence.notes.size() >= kMostNotes) {
            sequence.cut.push_back("channel " + std::to_string(reader.channel() + 1) +
                                   ": more than " + std::to_string(kMostNotes) + " notes");
            // Leaves the loop but not the function: the end, the counts and the loop point of the
            // part already read are still recorded.
            break;
        }
        sequence.notes.push_back(event->note);
    }
    sequence.end = std::max(sequence.end, reader.time());
    for (auto& u : reader.unmodelled()) sequence.unmodelled.push_back(std::move(u));
    if (auto point = reader.loop_point()) sequence.loop_points.push_back(std::move(*point));
    if (reader.cut()) sequence.cut.push_back(*reader.cut());
}

} // namespace

io::Expected<Sequence> read_sequence(std::span<const std::uint8_t> block,
                                     const SequenceOptions& options) {
    auto layout = read_song_block(block);
    if (!layout) return layout.refusal();
    Sequence sequence;
    for (int channel : layout->channels) {
        ChannelReader reader(layout->data, channel, layout->starts[channel], options);
        collect(reader, sequence);
    }
    // Notes were appended channel by channel in ascending order, so a stable sort leaves equal
    // starts ordered by channel.
    std::stable_sort(sequence.notes.begin(), sequence.notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    std::stable_sort(sequence.tempos.begin(), sequence.tempos.end(),
                     [](const Tempo& a, const Tempo& b) { return a.start < b.start; });
    return sequence;
}

std::optional<std::int64_t> first_arrival(std::span<const std::uint8_t> block, std::size_t pos,
                                          const SequenceOptions& options) {
    auto layout = read_song_block(block);
    if (!layout) return std::nullopt;
    std::optional<std::int64_t> first;
    for (int channel : layout->channels) {
        ChannelReader reader(layout->data, channel, layout->starts[channel], options);
        reader.watch(pos);
        // The arrival is tested before each read, so a channel is read no further than it must be.
        while (!reader.arrival() && reader.next()) {
        }
        // Tests the optional, not its value, so an arrival at unit 0 counts.
        if (auto at = reader.arrival(); at && (!first || *at < *first)) first = at;
    }
    return first;
}

} // namespace player
