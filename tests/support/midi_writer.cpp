/*
 * Builds a small Python script as text, one block per track, and runs it in a separate process so
 * that mido encodes the MIDI file. Events are gathered at absolute pulses and become delta times
 * only inside the script, after sorting.
 */
#include "tests/support/midi_writer.h"

#include "tests/support/files.h"
#include "tests/support/process.h"

#include <sstream>

namespace support {

std::string mido_python() {
    const std::string python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) return {};
    // A trial import tells an interpreter without mido from a usable one, since the script would
    // fail at its first line.
    ProcessResult probe = run_program(python, {"-c", "import mido"}, ".");
    return probe.status == 0 ? python : std::string();
}

namespace {

// One track as python: a list of (pulse, order, message), sorted, then turned into deltas.
// At one pulse a note off comes before a note on, so that repeated notes stay apart.
void track_code(std::ostringstream& py, const MidiTrackLayout& t) {
    py << "t = mido.MidiTrack(); f.tracks.append(t); ev = []\n";
    if (!t.name.empty())
        py << "ev.append((0, 0, mido.MetaMessage('track_name', name='" << t.name << "')))\n";
    for (auto [at, us] : t.tempos)
        py << "ev.append((" << at << ", 1, mido.MetaMessage('set_tempo', tempo=" << us << ")))\n";
    if (t.program >= 0) {
        // The set literal drops repeated channels: notes on 0, 0, 1 give {0,0,1,}, so two program
        // changes. Without notes, {} is an empty dict and the loop adds nothing.
        py << "for ch in sorted({";
        for (const MidiNoteLayout& n : t.notes) py << n.channel << ",";
        py << "}): ev.append((0, 2, mido.Message('program_change', channel=ch, program="
           << t.program << ")))\n";
    }
    for (auto [at, value] : t.controllers)
        py << "ev.append((" << at
           << ", 2, mido.Message('control_change', control=7, value=" << value << ")))\n";
    for (const MidiNoteLayout& n : t.notes) {
        py << "ev.append((" << n.start << ", 3, mido.Message('note_on', channel=" << n.channel
           << ", note=" << n.key << ", velocity=" << n.velocity << ")))\n";
        py << "ev.append((" << n.start + n.length
           << ", 1, mido.Message('note_off', channel=" << n.channel << ", note=" << n.key
           << ", velocity=0)))\n";
    }
    // Python's sort is stable, so events equal in pulse and order keep the order they were
    // appended in. Notes at 0 and 480, both 480 long, give deltas 0, 480, 0, 480.
    py << "ev.sort(key=lambda e: (e[0], e[1]))\nnow = 0\n"
          "for at, _, m in ev:\n    m.time = at - now; now = at; t.append(m)\n";
}

} // namespace

bool write_midi(const std::filesystem::path& path, const MidiLayout& layout) {
    std::string python = mido_python();
    if (python.empty()) return false;
    std::ostringstream py;
    py << "import mido\nf = mido.MidiFile(type=" << layout.format
       << ", ticks_per_beat=" << layout.ppqn << ")\n";
    for (const MidiTrackLayout& t : layout.tracks) track_code(py, t);
    py << "f.save(" << '\'' << path.string() << '\'' << ")\n";
    // The script stays beside the output: out.mid leaves out.mid.py.
    std::filesystem::path script = path;
    script += ".py";
    write_text(script, py.str());
    return run_program(python, {script.string()}, path.parent_path()).status == 0;
}

} // namespace support
