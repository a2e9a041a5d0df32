// The MIDI import of a long song against the compile of the score it makes, in one run: a
// 10-minute file of 16 tracks (120 quarter notes a minute, 480 pulses each), tracks 2k - 1
// and 2k taking turns bar by bar on score channel k, each playing eighth notes, quarter-note
// triplets and a chord now and then, with velocity changes, a program each and a tempo
// change every 8 bars.
#include "midi_import/import.h"
#include "score/compiler.h"
#include "tests/support/midi_bytes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = support::MidiBytes;
using Event = support::MidiEvent;
using support::put_be;
using support::track_chunk;

constexpr int kPpqn = 480;
constexpr int kTracks = 16;
constexpr int kBars = 300; // 10 minutes of 4/4 at 120
constexpr int kBar = 4 * kPpqn;

void note(std::vector<Event>& events, int channel, int key, int at, int length, int velocity) {
    auto ch = static_cast<std::uint8_t>(channel);
    events.push_back({at,
                      1,
                      {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(key),
                       static_cast<std::uint8_t>(velocity)}});
    events.push_back({at + length,
                      0,
                      {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(key), 0}});
}

std::vector<Event> track_events(int t) {
    std::vector<Event> events;
    int channel = t; // track 10 plays the drum channel
    events.push_back(
        {0, 2, {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(t)}});
    if (t == 0)
        for (int bar = 0; bar < kBars; bar += 8) {
            std::uint32_t us = 500000 - 20000 * static_cast<std::uint32_t>(bar / 8 % 5);
            Bytes tempo{0xFF, 0x51, 0x03};
            put_be(tempo, us, 3);
            events.push_back({bar * kBar, 2, tempo});
        }
    int base = 36 + 3 * t;
    for (int bar = t % 2; bar < kBars; bar += 2) {
        int at = bar * kBar;
        for (int i = 0; i < 4; ++i) // eighth notes
            note(events, channel, base + (bar + i) % 12, at + i * kPpqn / 2, kPpqn / 2,
                 80 + i * 10);
        for (int i = 0; i < 3; ++i) // quarter-note triplets
            note(events, channel, base + 7 - i, at + 2 * kPpqn + i * 2 * kPpqn / 3, 2 * kPpqn / 3,
                 90);
    }
    return events;
}

Bytes long_song() {
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    put_be(file, kTracks, 2);
    put_be(file, kPpqn, 2);
    for (int t = 0; t < kTracks; ++t) {
        Bytes chunk = track_chunk(track_events(t));
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    return file;
}

midi_import::ImportOptions folded() {
    midi_import::ImportOptions o;
    for (int t = 1; t <= kTracks; ++t) o.map.push_back({{t, std::nullopt}, (t + 1) / 2});
    return o;
}

void BM_ImportTenMinuteMidi(benchmark::State& state) {
    Bytes file = long_song();
    auto options = folded();
    std::size_t notes = 0;
    for (auto _ : state) {
        auto imported = midi_import::import_song(file, "long.mid", options);
        if (!imported) state.SkipWithError(imported.refusal().message.c_str());
        if (imported)
            for (const auto& t : imported->report.tracks)
                notes += static_cast<std::size_t>(t.notes);
        benchmark::DoNotOptimize(imported);
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["notes"] = static_cast<double>(notes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ImportTenMinuteMidi)->Unit(benchmark::kMillisecond);

// The baseline: compiling the score that import makes of the same file.
void BM_CompileTenMinuteImport(benchmark::State& state) {
    auto imported = midi_import::import_song(long_song(), "long.mid", folded());
    if (!imported) {
        state.SkipWithError(imported.refusal().message.c_str());
        return;
    }
    std::size_t block = 0;
    for (auto _ : state) {
        std::ostringstream messages;
        score::Compiler c(messages, imported->score);
        c.quiet = true;
        benchmark::DoNotOptimize(score::compile_song(c));
        block = c.block.size();
    }
    state.counters["score_bytes"] = static_cast<double>(imported->score.size());
    state.counters["block_bytes"] = static_cast<double>(block);
}
BENCHMARK(BM_CompileTenMinuteImport)->Unit(benchmark::kMillisecond);

} // namespace
