#include "midi_import/score_writer.h"

#include "midi_import/lengths.h"
#include "midi_import/timebase.h"

#include "io/text_format.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace midi_import {

namespace {

constexpr std::array<std::string_view, 12> kRows{"c",  "c+", "d",  "d+", "e",  "f",
                                                 "f+", "g",  "g+", "a",  "a+", "b"};

// One stretch of a channel: a note (or the part of a note that a tempo change cut off, which
// is written as ties), or a rest.
struct Segment {
    std::int64_t start = 0;
    std::int64_t length = 0;
    const ScoreNote* note = nullptr; // nullptr: a rest
    bool continues = false;          // the note began in the segment before
    std::int64_t end() const { return start + length; }
};

std::vector<Segment> segments_of(const ScoreChannel& channel) {
    std::vector<Segment> out;
    std::int64_t cursor = 0;
    for (const ScoreNote& n : channel.notes) {
        if (n.start > cursor) out.push_back({cursor, n.start - cursor});
        out.push_back({n.start, n.length, &n});
        cursor = n.start + n.length;
    }
    return out;
}

// Cuts the segment that holds a tempo change there, at the writable point nearest to it (the
// change then moves there), or pads the channel with a rest up to it. Gives where it is.
std::int64_t cut_at(std::vector<Segment>& segs, std::int64_t at) {
    std::int64_t end = segs.empty() ? 0 : segs.back().end();
    if (at >= end) {
        std::int64_t gap = at - end; // 1, 2 or 5 cannot be written: the nearest that can
        if (!writable(gap)) at = end + (gap == 1 ? 0 : gap == 2 ? kStraightStep : kTripletStep);
        if (at > end) segs.push_back({end, at - end});
        return at;
    }
    auto after = std::upper_bound(segs.begin(), segs.end(), at,
                                  [](std::int64_t t, const Segment& s) { return t < s.start; });
    std::size_t i = static_cast<std::size_t>(after - segs.begin()) - 1;
    Segment s = segs[i];
    if (at == s.start) return at;
    // Every span of six units or more is writable, so a point that far from both ends is.
    constexpr std::int64_t kReach = 2 * kStraightStep;
    auto fits = [&](std::int64_t p) {
        return p >= s.start && p <= s.end() &&
               (p == s.start || p == s.end() || (writable(p - s.start) && writable(s.end() - p)));
    };
    std::int64_t best = at;
    for (std::int64_t d = 0; d <= kReach; ++d) {
        if (fits(at - d)) {
            best = at - d;
            break;
        }
        if (fits(at + d)) {
            best = at + d;
            break;
        }
    }
    if (best == s.start || best == s.end()) return best;
    segs[i].length = best - s.start;
    Segment tail = s;
    tail.start = best;
    tail.length = s.end() - best;
    tail.continues = s.note != nullptr;
    segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
    return best;
}

struct Writer {
    std::string text;
    char up = '>';
    char down = '<';
    int octave = -1; // -1: not set yet
    int slot = -1;
    int volume = -1;
    int tempo = -1;

    void word(std::string_view w) {
        if (!text.empty() && text.back() != '\n') text += ' ';
        text += w;
    }
    void move_octave(int to) {
        int steps = to - octave;
        if (octave < 0 || std::abs(steps) > 2) {
            word(io::format("o%d", to));
        } else {
            for (int i = 0; i < std::abs(steps); ++i) word(std::string(1, steps > 0 ? up : down));
        }
        octave = to;
    }
    // The lengths of a span: the first after text, the rest each after a tie.
    void span(std::string_view first, std::int64_t units, bool tied) {
        std::string out;
        for (const NoteLength& piece : split_length(units)) {
            if (!out.empty() || tied) out += '^';
            if (out.empty() && !tied) out += first;
            out += piece.text;
        }
        word(out);
    }
    void rest(std::int64_t units) {
        for (const NoteLength& piece : split_length(units)) word(std::string("r") += piece.text);
    }
    void segment(const Segment& s) {
        if (s.note == nullptr) return rest(s.length);
        const ScoreNote& n = *s.note;
        if (!s.continues) {
            if (n.octave != octave) move_octave(n.octave);
            if (n.slot != slot) word(io::format("@%d", slot = n.slot));
            if (n.volume != volume) word(io::format("v%d", volume = n.volume));
        }
        span(kRows[n.row], s.length, s.continues);
    }
};

void write_channel(std::string& out, const ScoreChannel& channel,
                   const std::vector<ScoreTempo>* tempos, bool greater_up) {
    std::vector<Segment> segs = segments_of(channel);
    std::vector<std::pair<std::int64_t, int>> changes;
    if (tempos != nullptr)
        for (const ScoreTempo& t : *tempos) changes.emplace_back(cut_at(segs, t.start), t.value);
    Writer w;
    if (!greater_up) std::swap(w.up, w.down);
    std::size_t next_change = 0;
    auto tempo_at = [&](std::int64_t at) {
        for (; next_change < changes.size() && changes[next_change].first <= at; ++next_change)
            if (changes[next_change].second != w.tempo)
                w.word(io::format("t%d", w.tempo = changes[next_change].second));
    };
    for (const Segment& s : segs) {
        tempo_at(s.start);
        w.segment(s);
        if (s.start / kUnitsPerWhole != s.end() / kUnitsPerWhole) w.text += '\n';
    }
    tempo_at(segs.empty() ? 0 : segs.back().end());
    out += "{ " + comment_safe(channel.title) + " }\n";
    out += w.text;
    if (!w.text.empty() && w.text.back() != '\n') out += '\n';
    out += ";\n\n";
}

} // namespace

std::string comment_safe(const std::string& text) {
    std::string out;
    for (char c : text) out += c >= ' ' && c <= '~' && c != '{' && c != '}' ? c : '?';
    return out;
}

std::string write_score(const ScoreText& score) {
    std::string out = "{ " + comment_safe(score.title) + " }\n";
    for (const Wave& w : score.waves) out += io::format("#WAVE %d,%d;\n", w.slot, w.sample);
    out += '\n';
    for (std::size_t i = 0; i < score.channels.size(); ++i)
        write_channel(out, score.channels[i], i == 0 ? &score.tempos : nullptr, score.greater_up);
    return out;
}

} // namespace midi_import
