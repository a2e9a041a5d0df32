/*
 * Builds a track from the inside out: events are sorted, their absolute times become deltas, and
 * the header is written last because it needs the data's size. The helpers append to the caller's
 * buffer.
 */
#include "tests/support/midi_bytes.h"

#include <algorithm>
#include <tuple>

namespace support {

void put_be(MidiBytes& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_quantity(MidiBytes& out, std::uint32_t v) {
    // 200 becomes 0x81 0x48; zero still gives one byte.
    MidiBytes q{static_cast<std::uint8_t>(v & 0x7F)};
    while (v >>= 7) q.insert(q.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
    out.insert(out.end(), q.begin(), q.end());
}

MidiBytes track_chunk(std::vector<MidiEvent> events) {
    // Stable, so events equal in time and order keep the caller's sequence.
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) {
        return std::tie(a.at, a.order) < std::tie(b.at, b.order);
    });
    MidiBytes data;
    std::int64_t now = 0;
    for (const MidiEvent& e : events) {
        put_quantity(data, static_cast<std::uint32_t>(e.at - now));
        now = e.at;
        data.insert(data.end(), e.message.begin(), e.message.end());
    }
    data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
    MidiBytes chunk{'M', 'T', 'r', 'k'};
    put_be(chunk, static_cast<std::uint32_t>(data.size()), 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

} // namespace support
