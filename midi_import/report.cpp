/*
 * Builds the plain text summary of an import: a heading with the source, a block for each track, a
 * line for each instrument, then the tempo lines. After a track's first line, details whose count
 * is zero or whose list is empty are left out, so a track with nothing to tell takes a single
 * line. The helpers append to or return strings and share no other state.
 */
#include "midi_import/report.h"

#include "io/text_format.h"

namespace midi_import {

namespace {

// "1 note", "3 notes".
std::string notes(int count) {
    return io::format(count == 1 ? "%d note" : "%d notes", count);
}

std::string channel_list(const std::vector<int>& channels) {
    std::string out;
    // The separator goes in front of a number once something is written, so {1, 3} gives "1, 3".
    for (int c : channels) out += (out.empty() ? "" : ", ") + std::to_string(c);
    return out;
}

void track_lines(std::string& out, const TrackReport& t) {
    out += io::format("Track %d", t.track);
    if (!t.name.empty()) out += " '" + t.name + "'";
    out += ": " + notes(t.notes);
    if (!t.channels.empty())
        out +=
            (t.channels.size() == 1 ? " on channel " : " on channels ") + channel_list(t.channels);
    out += '\n';
    // The pointer from c_str() stays valid here because the temporary string lives until the whole
    // expression ends.
    if (t.moved > 0)
        out += io::format("  the grid moved %s, the largest move %.2f ticks\n",
                          notes(t.moved).c_str(), t.largest_move);
    if (t.dropped > 0) out += "  " + notes(t.dropped) + " dropped (--drop)\n";
    if (t.outside > 0)
        out += "  " + notes(t.outside) + " outside octaves 0 to 7, moved into them by octaves\n";
    if (t.unended > 0)
        out += "  " + notes(t.unended) + " without a note off, ended at the track's end\n";
    // std::map keeps its keys sorted, so the list comes out in name order however the entries were
    // added.
    if (!t.ignored.empty()) {
        std::string what;
        for (const auto& [name, count] : t.ignored)
            what += (what.empty() ? "" : ", ") + io::format("%s x%d", name.c_str(), count);
        out += "  ignored: " + what + '\n';
    }
}

} // namespace

std::string report_text(const ImportReport& report) {
    std::string out = "Imported " + report.source + '\n';
    for (const TrackReport& t : report.tracks) track_lines(out, t);
    for (const InstrumentReport& i : report.instruments)
        out += io::format("Instrument %d plays sample %d: %s%s\n", i.slot, i.sample,
                          i.program.c_str(), i.chosen ? "" : " (the first free slot)");
    if (report.tempo_changes > 0) out += io::format("Tempo changes: %d\n", report.tempo_changes);
    if (report.tempos_clamped > 0)
        out += io::format("  %d tempos beyond what t takes (1 to 255), written as the nearest of "
                          "them\n",
                          report.tempos_clamped);
    return out;
}

} // namespace midi_import
