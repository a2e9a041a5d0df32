/*
 * Turns a finished Sequence into the bytes of a MIDI file by building a libsmf object and saving
 * it. midi_file adds the tempo track first, then a track for each channel that has notes to play,
 * then writes the whole through a temporary file. Times are sequence units less the starting
 * point, used directly as MIDI ticks. Program, volume and pan are sent only when they differ from
 * the track's last ones, which relies on notes coming in time order.
 */
#include "player/midi_out.h"

#include "io/file_io.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <smf.h>
#include <string>
#include <unistd.h>

namespace player {

namespace {

constexpr int kNoteOn = 0x90, kNoteOff = 0x80, kController = 0xB0, kProgram = 0xC0;
constexpr int kVolumeController = 7, kPanController = 10, kLoopController = 111;
constexpr int kVelocity = 100;
constexpr int kMetaTrackName = 0x03, kMetaMarker = 0x06;
constexpr int kMidiLargest = 127;
constexpr std::int64_t kMicrosecondsPerMinute = 60'000'000;
constexpr std::size_t kLargestMidi = std::size_t{1} << 30;

// Lets a unique_ptr own the file object, so that each return from midi_file frees it along with
// the tracks attached to it.
struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// A meta event FF type length data, built byte by byte (tempo: FF 51 03 tt tt tt).
smf_event_t* tempo_event(int tempo, const Assumptions& a) {
    // microseconds a quarter = 60e6 / (X * num / den)
    std::int64_t us = kMicrosecondsPerMinute * a.tempo_den / (std::int64_t{tempo} * a.tempo_num);
    // The event has three bytes for this number, so a very slow tempo is held at the largest that
    // fits. The tempo must not be 0, as it is a divisor above; add_tempo_track passes on only
    // values above 0 from the sequence.
    us = std::min<std::int64_t>(us, 0xFFFFFF);
    unsigned char bytes[6] = {0xFF,
                              0x51,
                              0x03,
                              static_cast<unsigned char>(us >> 16),
                              static_cast<unsigned char>(us >> 8),
                              static_cast<unsigned char>(us)};
    // libsmf copies the bytes, so the local array may go out of scope.
    return smf_event_new_from_pointer(bytes, sizeof bytes);
}

// Times before the starting point land on tick 0, as MIDI has no negative ones.
int pulses(std::int64_t units, std::int64_t from) {
    return static_cast<int>(std::max<std::int64_t>(0, units - from));
}

void add_tempo_track(smf_t* smf, const Sequence& s, const MidiOptions& o) {
    smf_track_t* track = smf_track_new();
    smf_add_track(smf, track);
    smf_track_add_event_pulses(track, smf_event_new_textual(kMetaTrackName, "Tempo"), 0);
    int tempo = o.assumptions.first_tempo;
    // The last change at or before the start is the tempo in force there, so a file that begins
    // mid-song opens at the right speed. This needs s.tempos in time order.
    for (const Tempo& t : s.tempos)
        if (t.value > 0 && t.start <= o.from) tempo = t.value;
    smf_track_add_event_pulses(track, tempo_event(tempo, o.assumptions), 0);
    for (const Tempo& t : s.tempos)
        if (t.value > 0 && t.start > o.from)
            smf_track_add_event_pulses(track, tempo_event(t.value, o.assumptions),
                                       pulses(t.start, o.from));
    // The song's loop: from the earliest loop point to where the last channel stopped.
    std::int64_t loop_start = -1;
    // Muted channels do not count, and -1 stands for none found yet.
    for (const LoopPoint& p : s.loop_points)
        if (o.plays[p.channel] && (loop_start < 0 || p.start < loop_start)) loop_start = p.start;
    // If the loop begins before the file does, neither marker is written, since the start would
    // have no true place.
    if (loop_start < 0 || loop_start < o.from) return;
    smf_track_add_event_pulses(track, smf_event_new_textual(kMetaMarker, "loopStart"),
                               pulses(loop_start, o.from));
    smf_track_add_event_pulses(track, smf_event_new_textual(kMetaMarker, "loopEnd"),
                               pulses(s.end, o.from));
}

int volume_value(const Assumptions& a, int volume) {
    // Values above volume_max count as volume_max. With a maximum of 255, a volume of 128 gives
    // 128 * 127 / 255 = 63.
    return std::min(volume, a.volume_max) * kMidiLargest / a.volume_max;
}
int pan_value(const Assumptions& a, int pan) {
    // p pan_max/2 is 64, the centre: p * 128 / pan_max, within 0..127.
    return std::min(kMidiLargest, std::min(pan, a.pan_max) * (kMidiLargest + 1) / a.pan_max);
}

struct ChannelTrack {
    smf_track_t* track;
    int midi_channel;
    // No real value is -1, so the first note on a track sends all three.
    int program = -1, volume = -1, pan = -1;

    // A b of -1 makes a two-byte message, as a program change needs; the channel number fills the
    // low four bits of the status.
    void add(int pulse, int status, int a, int b = -1) {
        smf_track_add_event_pulses(track, smf_event_new_from_bytes(status | midi_channel, a, b),
                                   pulse);
    }
};

void add_note(ChannelTrack& t, const Note& n, const MidiOptions& o) {
    auto key = midi_key(n);
    // A note outside the MIDI range is dropped whole, along with any program or controller change
    // it would have brought.
    if (!key) return;
    int at = pulses(n.start, o.from);
    // A note without a slot has -1 here and is written with program 0.
    int program = std::max(n.slot, 0), volume = volume_value(o.assumptions, n.volume),
        pan = pan_value(o.assumptions, n.pan);
    // The assignment inside the call stores the new value as it is sent, so the test and the
    // memory cannot drift apart; the same holds for the two lines below.
    if (program != t.program) t.add(at, kProgram, t.program = program);
    if (volume != t.volume) t.add(at, kController, kVolumeController, t.volume = volume);
    if (pan != t.pan) t.add(at, kController, kPanController, t.pan = pan);
    t.add(at, kNoteOn, *key, kVelocity);
    // The end is measured from the same starting point as the beginning, so the length in ticks
    // equals the note's units.
    t.add(pulses(n.end(), o.from), kNoteOff, *key, 0);
}

void add_channel_tracks(smf_t* smf, const Sequence& s, const MidiOptions& o) {
    std::array<std::optional<ChannelTrack>, 8> tracks;
    auto track_of = [&](int channel) -> ChannelTrack& {
        if (!tracks[channel]) {
            smf_track_t* track = smf_track_new();
            smf_add_track(smf, track);
            std::string name = "Channel " + std::to_string(channel + 1);
            smf_track_add_event_pulses(track, smf_event_new_textual(kMetaTrackName, name.c_str()),
                                       0);
            tracks[channel] = ChannelTrack{track, channel};
        }
        return *tracks[channel];
    };
    // The tracks in channel order, whatever order their first notes come in.
    for (const Note& n : s.notes)
        if (o.plays[n.channel] && n.start >= o.from) (void)track_of(n.channel);
    for (int c = 0; c < 8; ++c) {
        // A channel with no notes from the starting point on has no track, so its loop controller
        // is not written either.
        if (!tracks[c]) continue;
        for (const Note& n : s.notes)
            if (n.channel == c && n.start >= o.from) add_note(*tracks[c], n, o);
        for (const LoopPoint& p : s.loop_points)
            if (p.channel == c && p.start >= o.from)
                tracks[c]->add(pulses(p.start, o.from), kController, kLoopController, 0);
    }
}

// libsmf writes to a named file only: a private one in the temporary folder, read back.
io::Expected<std::vector<std::uint8_t>> saved(smf_t* smf) {
    std::string name = (std::filesystem::temp_directory_path() / "soundtrack-midi-XXXXXX").string();
    // mkstemp replaces the X's in name itself, so the later calls use the file it really made.
    int fd = mkstemp(name.data());
    if (fd < 0)
        return io::refusal(io::Cause::unwritable, "cannot make a temporary file for the MIDI file",
                           name, errno, io::Stream::err);
    // Only the name is needed from here on, because libsmf opens the file by itself.
    close(fd);
    int status = smf_save(smf, name.c_str());
    io::WholeBytes read = io::read_whole_bytes(name);
    // Removed before the results are looked at, so that a failed save or read leaves no file
    // behind.
    std::filesystem::remove(name);
    if (status != 0 || !read.bytes || read.bytes->size() > kLargestMidi)
        return io::refusal(io::Cause::unwritable, "libsmf could not write the MIDI file",
                           io::Stream::err);
    return std::move(*read.bytes);
}

} // namespace

std::optional<int> midi_key(const Note& note) {
    // Octave 9 with row 7 gives 127, the highest key; row 8 gives nothing.
    int key = 12 * (note.octave + 1) + note.row;
    if (key < 0 || key > kMidiLargest) return std::nullopt;
    return key;
}

io::Expected<std::vector<std::uint8_t>> midi_file(const Sequence& sequence,
                                                  const MidiOptions& options) {
    std::unique_ptr<smf_t, SmfDeleter> smf(smf_new());
    // The division has to be 48 for units to serve as ticks without conversion.
    if (!smf || smf_set_format(smf.get(), 1) != 0 || smf_set_ppqn(smf.get(), kMidiDivision) != 0)
        return io::refusal(io::Cause::unwritable, "libsmf could not start a MIDI file",
                           io::Stream::err);
    add_tempo_track(smf.get(), sequence, options);
    add_channel_tracks(smf.get(), sequence, options);
    return saved(smf.get());
}

} // namespace player
