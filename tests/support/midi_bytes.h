// Standard MIDI File bytes put together by hand, for the benchmark and the fuzz target that feed
// the importer files of a known shape (the tests write theirs with mido, tests/support/
// midi_writer.h): big-endian fields, variable-length quantities and a track chunk from events.
#pragma once

#include <cstdint>
#include <vector>

namespace support {

using MidiBytes = std::vector<std::uint8_t>;

// v as `bytes` big-endian bytes.
void put_be(MidiBytes& out, std::uint32_t v, int bytes);
// v as a variable-length quantity: 7 bits a byte, the high bit set on all but the last.
void put_quantity(MidiBytes& out, std::uint32_t v);

struct MidiEvent {
    std::int64_t at; // in pulses from the track's start
    int order;       // among events at one pulse: lower first (note offs before note ons)
    MidiBytes message;
};

// "MTrk", its length, the events in time order with their delta times, and the end of track.
MidiBytes track_chunk(std::vector<MidiEvent> events);

} // namespace support
