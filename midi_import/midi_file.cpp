/*
 * Reads a MIDI file into a MidiSong in stages: size and framing are checked on the raw bytes,
 * libsmf parses them, then each track's events are walked in turn. Channel events become notes,
 * program state and counts of what is ignored; meta events give track names and the song's one
 * tempo map. The checks have to come before the load, since libsmf aborts the process on some
 * input that framing_fault refuses.
 */
#include "midi_import/midi_file.h"

#include "midi_import/midi_framing.h"

#include "io/text_format.h"

#include <smf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <thread>

namespace midi_import {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kController = 0xB0;
constexpr std::uint8_t kProgram = 0xC0;
constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kTrackName = 0x03;
constexpr std::uint8_t kTempoMeta = 0x51;
constexpr int kTempoBytes = 3;

// libsmf tells what it dislikes through GLib's log; while a file loads, that is gathered here
// and refuses the file, rather than reaching standard error as GLib's own lines. The handler
// is the domain's for as long as the load takes; a load on another thread at the same time
// (a build imports songs side by side) keeps its complaints to itself.
struct LibraryComplaints {
    // Taken when the object is made, so it has to be made on the thread that loads.
    std::thread::id thread = std::this_thread::get_id();
    std::string first;
    static void gather(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        auto* c = static_cast<LibraryComplaints*>(self);
        if (std::this_thread::get_id() != c->thread) return;
        // Only the first complaint is kept. The fallback text leaves first non-empty even for a
        // null message, and read_midi refuses the file on that.
        if (c->first.empty()) c->first = message != nullptr ? message : "libsmf failed";
    }
};

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};
using SmfHandle = std::unique_ptr<smf_t, SmfDeleter>;

SmfHandle load(std::span<const std::uint8_t> bytes, LibraryComplaints& complaints) {
    auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL);
    guint handler = g_log_set_handler("libsmf", levels, &LibraryComplaints::gather, &complaints);
    SmfHandle smf(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
    // The handler holds a pointer to complaints, so it must be removed before that object goes.
    g_log_remove_handler("libsmf", handler);
    return smf;
}

// The notes still sounding on one track: for each channel and key, those not yet ended, in
// the order they began (an off ends the earliest).
struct Sounding {
    // Indices into the track's notes, not pointers, which would dangle when the vector grows.
    std::array<std::array<std::vector<std::size_t>, 128>, kMidiChannels> open;
    std::array<int, kMidiChannels> program{};
};

// The note starts with no length; note_off or the end of read_track sets its end. Its program is
// copied now, so a later program change leaves it alone.
void note_on(MidiTrack& track, Sounding& s, int channel, std::int64_t at, int key, int velocity) {
    s.open[channel][key].push_back(track.notes.size());
    track.notes.push_back({at, at, channel, key, velocity, s.program[channel]});
}

// Two ons of one key at 0 and 10 and an off at 20 give a note from 0 to 20; the second stays open.
void note_off(MidiTrack& track, Sounding& s, int channel, std::int64_t at, int key) {
    auto& open = s.open[channel][key];
    if (open.empty()) return; // an off without an on sounds nothing
    track.notes[open.front()].end = at;
    open.erase(open.begin());
}

void channel_event(MidiTrack& track, Sounding& s, const smf_event_t& e) {
    const std::uint8_t* m = e.midi_buffer;
    int channel = m[0] & 0x0F;
    std::uint8_t kind = m[0] & 0xF0;
    // A note on with velocity 0 fails this test and counts as a note off in the next branch.
    if (kind == kNoteOn && e.midi_buffer_length >= 3 && m[2] > 0)
        note_on(track, s, channel, e.time_pulses, m[1], m[2]);
    else if ((kind == kNoteOn || kind == kNoteOff) && e.midi_buffer_length >= 3)
        note_off(track, s, channel, e.time_pulses, m[1]);
    else if (kind == kProgram && e.midi_buffer_length >= 2)
        s.program[channel] = m[1];
    else if (kind == kController && e.midi_buffer_length >= 3)
        ++track.ignored[io::format("controller %d", m[1])];
    else if (kind == 0xE0)
        ++track.ignored["pitch bend"];
    else
        ++track.ignored[kind == 0xD0 ? "channel pressure" : "key pressure"];
}

void meta_event(MidiSong& song, MidiTrack& track, const smf_event_t& e) {
    const std::uint8_t* m = e.midi_buffer;
    if (e.midi_buffer_length < 2) return;
    if (m[1] == kTempoMeta && e.midi_buffer_length >= 3 + kTempoBytes) {
        // FF 51 03 tt tt tt: microseconds per quarter note, big-endian
        int us = m[3] << 16 | m[4] << 8 | m[5];
        // Bytes 07 A1 20 make 500000 microseconds, 120 quarter notes a minute. A value of 0 is
        // raised to 1, so a stored tempo is never 0.
        song.tempos.push_back({e.time_pulses, std::max(us, 1)});
    } else if (m[1] == kTrackName && track.name.empty()) {
        char* text = smf_event_extract_text(&e);
        if (text != nullptr) track.name = text;
        std::free(text);
    }
}

MidiTrack read_track(MidiSong& song, smf_track_t& t) {
    MidiTrack track;
    // Made anew for each track, so a note off ends notes of its own track only, and programs start
    // at 0 again.
    auto sounding = std::make_unique<Sounding>();
    std::int64_t last = 0;
    for (int i = 1; i <= t.number_of_events; ++i) {
        const smf_event_t* e = smf_track_get_event_by_number(&t, i);
        if (e == nullptr || e->midi_buffer_length < 1) continue;
        last = std::max<std::int64_t>(last, e->time_pulses);
        if (e->midi_buffer[0] == kMeta)
            meta_event(song, track, *e);
        else if (e->midi_buffer[0] < 0xF0)
            channel_event(track, *sounding, *e);
        else
            ++track.ignored["system exclusive"];
    }
    for (auto& keys : sounding->open)
        for (auto& open : keys)
            for (std::size_t n : open) {
                // A note begun at 10 with no off, in a track whose last event is at 20, ends at 20
                // and is counted.
                track.notes[n].end = last;
                ++track.unended;
            }
    return track;
}

} // namespace

io::Expected<MidiSong> read_midi(std::span<const std::uint8_t> bytes, const std::string& name) {
    auto refuse = [&](const std::string& why) {
        return io::refusal(io::Cause::bad_input,
                           io::format("soundtrack: %s: %s\n", name.c_str(), why.c_str()),
                           io::Stream::err);
    };
    // This bound also keeps the size within the int that load casts it to.
    if (bytes.size() > kMaxFileBytes)
        return refuse(io::format("it is larger than %zu bytes; a MIDI file of a song is far "
                                 "smaller",
                                 kMaxFileBytes));
    if (auto fault = framing_fault(bytes)) return refuse(*fault);
    LibraryComplaints complaints;
    SmfHandle smf = load(bytes, complaints);
    // One complaint refuses the file even if libsmf returned a song.
    if (!smf || !complaints.first.empty())
        return refuse("libsmf cannot read it: " + (complaints.first.empty()
                                                       ? std::string("it is no MIDI file")
                                                       : complaints.first));
    MidiSong song;
    song.ppqn = smf->ppqn;
    for (int t = 1; t <= smf->number_of_tracks; ++t)
        if (smf_track_t* track = smf_get_track_by_number(smf.get(), t))
            song.tracks.push_back(read_track(song, *track));
    // Tempos were gathered track by track, so they can be out of order when several tracks hold
    // them; the stable sort keeps the gathered order among tempos at one pulse.
    std::stable_sort(song.tempos.begin(), song.tempos.end(),
                     [](const MidiTempo& a, const MidiTempo& b) { return a.start < b.start; });
    return song;
}

} // namespace midi_import
