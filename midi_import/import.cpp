/*
 * Turns the bytes of a MIDI file into the text of a score, with a report of what had to change on
 * the way. The notes are gathered into lanes on the grid, the lanes split into lines of one voice
 * each, and the lines given score channels; then come instruments, volumes and tempos, and the
 * finished text is checked. Run carries the song, the options and the growing report through these
 * steps. The report's track entries must exist before the lanes are gathered, since the steps
 * index them by track.
 */
#include "midi_import/import.h"

#include "midi_import/midi_file.h"
#include "midi_import/score_check.h"
#include "midi_import/score_writer.h"
#include "midi_import/timebase.h"
#include "midi_import/voices.h"

#include "formats/spc_layout.h"
#include "io/text_format.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace midi_import {

namespace {

constexpr int kKeysPerOctave = 12;
constexpr int kLowestKey = (kLowestOctave + 1) * kKeysPerOctave; // o0 c: MIDI 60 is o4 c
// The b of the highest octave: octave o spans keys (o + 1) × 12 to (o + 2) × 12 - 1, so o4 is 60
// to 71.
constexpr int kHighestKey = (kHighestOctave + 2) * kKeysPerOctave - 1;
constexpr int kDefaultMicroseconds = 500000; // a file without a tempo plays at 120
constexpr double kMicrosecondsPerMinute = 60e6;

// One MIDI channel of one track, or all the parts that --map puts on one score channel.
struct Lane {
    std::optional<int> channel; // where --map puts it (1 up)
    std::vector<Note> notes;
    std::set<int> tracks;
    std::string title;
};

io::Refusal refuse(const std::string& name, const std::string& why) {
    return io::refusal(io::Cause::bad_input,
                       io::format("soundtrack: %s: %s\n", name.c_str(), why.c_str()),
                       io::Stream::err);
}

// The source's track counts from 1 and the argument from 0, while the channels are compared as
// they stand. A source without a channel matches every channel of its track.
bool matches(const Source& s, int track, int channel) {
    return s.track == track + 1 && (!s.channel || *s.channel == channel);
}

// Holds references to the song, the options and the name, so it must not outlive them; the report
// is its own and is moved out at the end.
struct Run {
    const MidiSong& song;
    const ImportOptions& options;
    const std::string& name;
    ImportReport report;
};

// A note on the grid, within the score's octaves.
Note grid_note(Run& run, const MidiNote& m, int track) {
    TrackReport& t = run.report.tracks[track];
    Snapped start = snap(m.start, run.song.ppqn, run.options.grid);
    Snapped end = snap(m.end, run.song.ppqn, run.options.grid);
    // A note counts as moved once, even when both its ends shift; the larger of the two shifts
    // goes into largest_move.
    if (start.moved > 0 || end.moved > 0) {
        ++t.moved;
        t.largest_move = std::max(t.largest_move,
                                  move_in_ticks(std::max(start.moved, end.moved), run.song.ppqn));
    }
    int key = m.key;
    // Counted once however many octaves the note is off. The loops below shift by whole octaves,
    // so the note keeps its name and changes only its octave.
    if (key < kLowestKey || key > kHighestKey) ++t.outside;
    while (key < kLowestKey) key += kKeysPerOctave;
    while (key > kHighestKey) key -= kKeysPerOctave;
    int program = m.channel == kDrumChannel ? kDrumProgram : m.program;
    // A note the grid shrank to nothing still sounds, for the shortest length there is.
    std::int64_t length = std::max(end.units - start.units, kStraightStep);
    return {start.units, length, key, m.velocity, program, track};
}

std::string lane_title(const Run& run, int track, int channel) {
    const MidiTrack& t = run.song.tracks[track];
    std::string title = io::format("track %d", track + 1);
    if (!t.name.empty()) title += " '" + t.name + "'";
    return title + io::format(", MIDI channel %d", channel + 1);
}

// The first placement that matches wins, so the order of the map matters where a whole track and
// one of its channels are both listed.
std::optional<int> placed_channel(const Run& run, int track, int channel) {
    for (const Placement& p : run.options.map)
        if (matches(p.source, track, channel)) return p.channel;
    return std::nullopt;
}

// The parts of the file, melodic ones in track order, then the drums; mapped parts that share
// a score channel are one lane.
std::vector<Lane> lanes_of(Run& run) {
    std::vector<Lane> lanes;
    for (int drums = 0; drums < 2; ++drums)
        for (int t = 0; t < static_cast<int>(run.song.tracks.size()); ++t)
            for (int c = 0; c < kMidiChannels; ++c) {
                // The first pass skips the drum channel and the second takes nothing else, which
                // puts the drums of all tracks after the melodic parts.
                if ((c == kDrumChannel) != (drums == 1)) continue;
                const auto& all = run.song.tracks[t].notes;
                auto on_channel = [c](const MidiNote& m) { return m.channel == c; };
                int count = static_cast<int>(std::count_if(all.begin(), all.end(), on_channel));
                if (count == 0) continue;
                // Counted before the drop test, so the track's notes include those that are
                // dropped.
                run.report.tracks[t].notes += count;
                if (std::any_of(run.options.drop.begin(), run.options.drop.end(),
                                [&](const Source& s) { return matches(s, t, c); })) {
                    run.report.tracks[t].dropped += count; // the grid is not told of them
                    continue;
                }
                std::vector<Note> notes;
                for (const MidiNote& m : all)
                    if (on_channel(m)) notes.push_back(grid_note(run, m, t));
                auto placed = placed_channel(run, t, c);
                // A part without a placement never matches here, so it gets a lane of its own even
                // when other unmapped lanes exist.
                auto same = std::find_if(lanes.begin(), lanes.end(), [&](const Lane& l) {
                    return placed && l.channel == placed;
                });
                if (same == lanes.end()) {
                    lanes.push_back({placed, {}, {}, lane_title(run, t, c)});
                    // push_back may move the vector's elements, so the iterator is taken afresh.
                    same = lanes.end() - 1;
                } else {
                    same->title += "; " + lane_title(run, t, c);
                }
                same->notes.insert(same->notes.end(), notes.begin(), notes.end());
                same->tracks.insert(t);
            }
    // Mapped lanes come first, by score channel, and the stable sort keeps the unmapped ones in
    // the order they were found: lanes for 5, none, 2, none become 2, 5, none, none.
    std::stable_sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
        return a.channel.has_value() && (!b.channel || *a.channel < *b.channel);
    });
    return lanes;
}

struct Line {
    std::vector<Note> notes;
    std::string title;
    int channel = 0; // 0 up
};

constexpr int kChannels = formats::kChannelCount;
constexpr std::size_t kLostNamed = 3; // parts a refusal names; the rest are counted

// How many channels each lane gets: a mapped lane its own and the next free ones, then the
// others in order. Counted before any lane is split, so that a file of thousands of notes at
// once costs no more than sorting them.
std::vector<int> channel_counts(const std::vector<Lane>& lanes, std::vector<int>& wanted) {
    std::vector<int> given(lanes.size(), 0);
    int free = kChannels;
    std::array<bool, kChannels> own{};
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        wanted.push_back(voice_count(lanes[i].notes));
        // Only the first lane with notes on a channel reserves it. Doing this for all lanes before
        // any extras are given keeps a lane of many voices from using up a later lane's own
        // channel.
        if (lanes[i].channel && !own[*lanes[i].channel - 1] && wanted[i] > 0) {
            own[*lanes[i].channel - 1] = true;
            given[i] = 1;
            --free;
        }
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        int more = std::min(wanted[i] - given[i], free);
        given[i] += more;
        free -= more;
    }
    return given;
}

io::Refusal too_many_voices(const Run& run, const std::vector<Lane>& lanes,
                            const std::vector<int>& wanted, const std::vector<int>& given) {
    std::string lost;
    std::size_t named = 0, unnamed = 0;
    int unnamed_voices = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (given[i] == wanted[i]) continue;
        if (named++ < kLostNamed)
            lost += "\n  " + lanes[i].title +
                    (wanted[i] == 1
                         ? std::string(": its one voice")
                         : io::format(": %d of its %d voices", wanted[i] - given[i], wanted[i]));
        else
            ++unnamed, unnamed_voices += wanted[i] - given[i];
    }
    if (unnamed > 0)
        lost += io::format("\n  and %zu more %s: %d voices", unnamed,
                           unnamed == 1 ? "part" : "parts", unnamed_voices);
    return refuse(run.name, "it plays more than the score's 8 voices at once; these would be "
                            "lost:" +
                                lost +
                                "\n  leave parts out with --drop TRACK[:MIDICHANNEL], or put "
                                "parts that take turns on one channel with --map");
}

// Each lane's lines on the score channels: a mapped lane's first line on its channel, the
// rest on the lowest free ones. More lines than channels are refused, naming what would go.
io::Expected<std::vector<Line>> place_lines(Run& run, const std::vector<Lane>& lanes) {
    std::vector<int> wanted;
    std::vector<int> given = channel_counts(lanes, wanted);
    if (given != wanted) return too_many_voices(run, lanes, wanted, given);
    std::vector<Line> lines;
    std::array<bool, kChannels> taken{};
    // Every mapped channel is marked before any line is placed. With one lane of two voices mapped
    // to channel 1 and another lane mapped to 2, the second voice therefore goes to 3, not 2.
    for (const Lane& lane : lanes)
        if (lane.channel && !taken[*lane.channel - 1] && !lane.notes.empty())
            taken[*lane.channel - 1] = true;
    // taken is already set for the mapped channels, so a separate array tells whether a channel's
    // own first line has been placed.
    std::array<bool, kChannels> first_placed{};
    for (const Lane& lane : lanes) {
        auto voices = split_voices(lane.notes);
        for (std::size_t v = 0; v < voices.size(); ++v) {
            int channel = -1;
            if (v == 0 && lane.channel && !first_placed[*lane.channel - 1]) {
                channel = *lane.channel - 1;
                first_placed[channel] = true;
            } else {
                // A free channel is certain to be found only while split_voices gives as many
                // voices as voice_count counted; that equality must hold, as the result indexes
                // taken.
                channel =
                    static_cast<int>(std::find(taken.begin(), taken.end(), false) - taken.begin());
                taken[channel] = true;
            }
            std::string title = lane.title;
            if (voices.size() > 1) title += io::format(", voice %zu of %zu", v + 1, voices.size());
            lines.push_back({std::move(voices[v]), std::move(title), channel});
        }
    }
    return lines;
}

std::vector<ScoreTempo> tempos_of(Run& run) {
    // The list opens with an entry at 0, so that the score has a tempo from its start even when
    // the file sets one later or not at all.
    std::vector<ScoreTempo> out{{0, 0}};
    // The player hears `t X` as X × num / den quarter notes a minute; the MIDI tempo is
    // 60,000,000 / us of them, so X = 60,000,000 × den / (us × num).
    const player::Assumptions& a = run.options.play;
    // 500,000 microseconds with tempo_num and tempo_den both 1 give 120. A value outside 1 to
    // kMaxTempo is brought to the nearer end and counted in the report.
    auto value_of = [&](int us) {
        long value = std::lround(kMicrosecondsPerMinute * a.tempo_den / (double(us) * a.tempo_num));
        long clamped = std::clamp<long>(value, 1, kMaxTempo);
        if (clamped != value) ++run.report.tempos_clamped;
        return static_cast<int>(clamped);
    };
    out[0].value = value_of(kDefaultMicroseconds);
    for (const MidiTempo& t : run.song.tempos) {
        // Tempos go to the straight grid whatever grid the notes were given.
        std::int64_t at = snap(t.start, run.song.ppqn, Grid::straight).units;
        // Of several tempos that land on one unit the last one stays, and a tempo at 0 replaces
        // the default. tempo_changes still counts each of them.
        if (at == out.back().start) out.pop_back();
        out.push_back({at, value_of(t.microseconds)});
        ++run.report.tempo_changes;
    }
    return out;
}

// The player sets a voice's volume registers to X × 127 / volume_max for `v X`; the smallest X
// that gives the velocity back is ceil(velocity × volume_max / 127).
int volume_of(int velocity, const player::Assumptions& a) {
    constexpr int kLargestRegister = 127;
    // Adding 126 before the division rounds up: velocity 100 with a volume_max of 50 gives 5126 /
    // 127 = 40, where plain division gives 39.
    int x = (velocity * a.volume_max + kLargestRegister - 1) / kLargestRegister;
    return std::min(x, kMaxVolume);
}

ScoreChannel channel_of(const Line& line, const std::map<int, Instrument>& instruments,
                        const player::Assumptions& a) {
    ScoreChannel out{line.title, {}};
    // Key 61 becomes octave 61 / 12 - 1 = 4 and step 1, a semitone above c. at() throws for a
    // program without an instrument, so the map must cover every program in the lines.
    for (const Note& n : line.notes)
        out.notes.push_back({n.start, n.length, n.key / kKeysPerOctave - 1, n.key % kKeysPerOctave,
                             instruments.at(n.program).slot, volume_of(n.velocity, a)});
    return out;
}

io::Expected<ScoreText> score_of(Run& run, std::vector<Line>& lines) {
    std::set<int> programs;
    for (Line& line : lines) {
        // Runs before the programs are collected and the channels built, so that both see the
        // notes as they will be written.
        int moved = make_writable(line.notes);
        // The whole line's count goes to the track of its first note, even where a mapped lane
        // mixes several tracks.
        if (!line.notes.empty()) run.report.tracks[line.notes.front().track].moved += moved;
        for (const Note& n : line.notes) programs.insert(n.program);
    }
    auto instruments = place_instruments(programs, run.options.instruments);
    if (!instruments) return instruments.refusal();
    ScoreText score;
    score.title = run.name + " imported by soundtrack import";
    score.greater_up = run.options.play.octave_step == player::OctaveStep::greater_up;
    for (const auto& [program, i] : *instruments) {
        score.waves.push_back({i.slot, i.sample});
        run.report.instruments.push_back({program_name(program), i.slot, i.sample, i.chosen});
    }
    // The map is walked by program number, so the waves need sorting to stand in slot order.
    std::sort(score.waves.begin(), score.waves.end(),
              [](const Wave& a, const Wave& b) { return a.slot < b.slot; });
    // The score reaches up to the highest channel used, and at least one: lines on 0 and 3 make
    // four channels, of which 1 and 2 keep the title "no part".
    int used = 1;
    for (const Line& line : lines) used = std::max(used, line.channel + 1);
    score.channels.resize(static_cast<std::size_t>(used), ScoreChannel{"no part", {}});
    for (const Line& line : lines) {
        score.channels[line.channel] = channel_of(line, *instruments, run.options.play);
        // Goes note by note because one line can hold notes of several tracks; the search keeps a
        // channel from being listed twice for a track.
        for (const Note& n : line.notes) {
            auto& channels = run.report.tracks[n.track].channels;
            if (std::find(channels.begin(), channels.end(), line.channel + 1) == channels.end())
                channels.push_back(line.channel + 1);
        }
    }
    for (TrackReport& t : run.report.tracks) std::sort(t.channels.begin(), t.channels.end());
    score.tempos = tempos_of(run);
    return score;
}

} // namespace

io::Expected<Imported> import_song(std::span<const std::uint8_t> bytes, const std::string& name,
                                   const ImportOptions& options) {
    auto song = read_midi(bytes, name);
    if (!song) return song.refusal();
    Run run{*song, options, name, {}};
    run.report.source = name;
    // Checks the sources of both --drop and --map before any notes are gathered, since a track
    // beyond the file's last would otherwise match nothing and go unnoticed.
    for (const auto& sources : {options.drop, [&] {
                                    std::vector<Source> s;
                                    for (const Placement& p : options.map) s.push_back(p.source);
                                    return s;
                                }()})
        for (const Source& s : sources)
            if (s.track > static_cast<int>(song->tracks.size()))
                return refuse(name, io::format("there is no track %d: it has %zu tracks", s.track,
                                               song->tracks.size()));
    // One entry per track in file order, dropped or empty tracks included: index t belongs to the
    // track reported as t + 1.
    for (std::size_t t = 0; t < song->tracks.size(); ++t) {
        const MidiTrack& track = song->tracks[t];
        TrackReport r;
        r.track = static_cast<int>(t) + 1;
        r.name = comment_safe(track.name);
        r.ignored = track.ignored;
        r.unended = track.unended;
        run.report.tracks.push_back(std::move(r));
    }
    auto lines = place_lines(run, lanes_of(run));
    if (!lines) return lines.refusal();
    auto score = score_of(run, *lines);
    if (!score) return score.refusal();
    std::string text = write_score(*score);
    // Checks the finished text itself, so a fault found there refuses the import and no score is
    // returned.
    if (auto fault = score_fault(text)) return refuse(name, *fault);
    return Imported{std::move(text), std::move(run.report)};
}

} // namespace midi_import
