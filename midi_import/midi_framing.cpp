#include "midi_import/midi_framing.h"

#include "midi_import/midi_file.h"

#include "io/text_format.h"

#include <algorithm>
#include <string_view>

namespace midi_import {

namespace {

constexpr std::size_t kChunkHeader = 8; // four letters, a 32-bit big-endian length
constexpr std::size_t kHeaderData = 6;  // format, track count, division
constexpr int kMaxQuantityBytes = 4;
// libsmf takes time in the square of a track's events to let go of it (each one is taken
// out of the track's array, which is searched and renumbered every time): about 0.13 s for a
// track at this bound, so that a file at the bound for all its tracks costs about a second.
constexpr int kMaxTrackEvents = 32768;
constexpr int kMaxEvents = 8 * kMaxTrackEvents;
constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kSysex = 0xF0;
constexpr std::uint8_t kEscape = 0xF7; // a system exclusive packet or any bytes, escaped
constexpr std::uint8_t kTempoMeta = 0x51;
constexpr std::uint8_t kEndOfTrack = 0x2F;

bool chunk_is(const std::uint8_t* p, std::string_view id) {
    return std::equal(id.begin(), id.end(), p,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::uint32_t big_endian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}

struct Walk {
    std::span<const std::uint8_t> track; // one MTrk chunk's data
    std::size_t pos = 0;
    int events = 0;       // over the whole file
    int track_events = 0; // in this track
    int tempos = 0;
    std::optional<std::string> fault;

    bool fail(std::string text) {
        if (!fault) fault = std::move(text);
        return false;
    }
};

// quantity := byte{0,3} with the top bit set, then a byte without it
bool read_quantity(Walk& w, std::int64_t& value) {
    value = 0;
    for (int i = 0; i < kMaxQuantityBytes; ++i) {
        if (w.pos >= w.track.size()) return w.fail("an event is cut off by its track's end");
        std::uint8_t b = w.track[w.pos++];
        value = value << 7 | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
    }
    return w.fail("a variable-length number is longer than 4 bytes");
}

bool skip(Walk& w, std::int64_t bytes) {
    if (bytes > static_cast<std::int64_t>(w.track.size() - w.pos))
        return w.fail("an event's length runs past its track's end");
    w.pos += static_cast<std::size_t>(bytes);
    return true;
}

// The data bytes of a channel message: 1 for program change and channel pressure, else 2.
int data_bytes(std::uint8_t status) {
    std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool channel_message(Walk& w, std::uint8_t status) {
    for (int i = 0; i < data_bytes(status); ++i) {
        if (w.pos >= w.track.size()) return w.fail("an event is cut off by its track's end");
        if (w.track[w.pos++] & 0x80) return w.fail("a channel message lacks a data byte");
    }
    return true;
}

// track := (delta event)* ending with the end-of-track meta event
//   event := FF type length data | F0 length data | F7 length data (refused)
//          | status data{1,2} | data{1,2} (running status: the previous channel status)
bool walk_track(Walk& w) {
    std::int64_t time = 0;
    std::uint8_t running = 0; // 0: none; meta and sysex events end it
    while (true) {
        if (w.pos == w.track.size()) return w.fail("a track ends without its end-of-track event");
        std::int64_t delta = 0;
        if (!read_quantity(w, delta)) return false;
        time += delta;
        if (time > kMaxPulses) return w.fail("its delta times add up past 2^30 pulses");
        if (++w.track_events > kMaxTrackEvents)
            return w.fail("it holds more than 32,768 events, more than a track of a song has");
        if (++w.events > kMaxEvents) return w.fail("the file holds more than 262,144 events");
        if (w.pos >= w.track.size()) return w.fail("an event is cut off by its track's end");
        std::uint8_t status = w.track[w.pos];
        if (status < 0x80) {
            if (running == 0)
                return w.fail("a data byte stands where an event's status byte belongs "
                              "(running status with no status before it, or after a meta or "
                              "system exclusive event)");
            if (!channel_message(w, running)) return false;
            continue;
        }
        ++w.pos;
        if (status < 0xF0) {
            running = status;
            if (!channel_message(w, status)) return false;
            continue;
        }
        running = 0;
        std::uint8_t type = 0;
        if (status == kMeta) {
            if (w.pos >= w.track.size()) return w.fail("an event is cut off by its track's end");
            type = w.track[w.pos++];
        } else if (status == kEscape) {
            // libsmf aborts the process on every such event, whatever it holds.
            return w.fail("it holds an escaped event (0xF7), which the MIDI library cannot read");
        } else if (status != kSysex) {
            return w.fail(
                io::format("it holds a system message 0x%02X, which no file holds", status));
        }
        std::int64_t length = 0;
        if (!read_quantity(w, length) || !skip(w, length)) return false;
        if (status == kMeta && type == kTempoMeta && ++w.tempos > kMaxTempos)
            return w.fail("it holds more than 16,384 tempo changes");
        if (status == kMeta && type == kEndOfTrack) return true;
    }
}

} // namespace

std::optional<std::string> framing_fault(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kChunkHeader + kHeaderData || !chunk_is(bytes.data(), "MThd"))
        return "it is no Standard MIDI File (no MThd header)";
    std::uint32_t header_length = big_endian(bytes.data() + 4, 4);
    if (header_length < kHeaderData || header_length > bytes.size() - kChunkHeader)
        return "its header's length is wrong";
    const std::uint8_t* header = bytes.data() + kChunkHeader;
    std::uint32_t format = big_endian(header, 2);
    std::uint32_t tracks = big_endian(header + 2, 2);
    std::uint32_t division = big_endian(header + 4, 2);
    if (format > 1) return io::format("it is of format %u; formats 0 and 1 are read", format);
    if (division & 0x8000) return "its time is in SMPTE frames, not pulses per quarter note";
    if (division == 0) return "its division is 0 pulses per quarter note";
    if (tracks == 0) return "its header names no track";
    if (tracks > kMaxTracks)
        return io::format("it has %u tracks; at most %d are read", tracks, kMaxTracks);
    Walk w;
    std::size_t pos = kChunkHeader + header_length;
    std::uint32_t found = 0;
    while (found < tracks) {
        if (bytes.size() - pos < kChunkHeader)
            return io::format("it is cut off: its header names %u tracks, %u are there", tracks,
                              found);
        std::uint32_t length = big_endian(bytes.data() + pos + 4, 4);
        bool is_track = chunk_is(bytes.data() + pos, "MTrk");
        pos += kChunkHeader;
        if (length > bytes.size() - pos)
            return io::format("a chunk's length (%u bytes) runs past the file's end", length);
        if (is_track) {
            w.track = bytes.subspan(pos, length);
            w.pos = 0;
            w.track_events = 0;
            if (!walk_track(w)) return io::format("track %u: %s", found + 1, w.fault->c_str());
            ++found;
        }
        pos += length;
    }
    return std::nullopt;
}

} // namespace midi_import
