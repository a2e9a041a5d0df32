// The decompiler both ways round. Arbitrary channel bytes must never crash it, and whenever
// it gives a score, compiling that score must give back exactly the block and records it was
// made from, and decompiling those again the same text. And for scores that compile, the
// compiler's block must always decompile, into a score that compiles to the same bytes.
// Every input goes through both searches: the usual one and the search by levels alone.
//
// Input: a mode byte, then
// - mode bit 0 clear: bits 1-3 are the channel count - 1; one byte per further channel
//   places the channel splits; bit 4 takes the next 68 bytes as the instrument and drum set
//   records; the rest is the channels' bytes, under the header the compiler would write;
// - mode bit 0 set, bit 1 clear: the rest is the block itself, header included;
// - mode bits 0 and 1 set: the rest is a score for the compiler.
#include "fuzz/fuzz_support.h"

#include "decompiler/decompile.h"
#include "score/compiler.h"

#include "formats/bytes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const decompiler::Origin kOrigin{"song", 0, "song.instrument", 0, "song.drum", 0};

struct Song {
    Bytes block;
    std::optional<decompiler::InstrumentRecord> instrument;
    std::optional<decompiler::DrumRecord> drum;
};

struct Compiled {
    bool ok = false;
    Bytes block;
    decompiler::InstrumentRecord instrument{};
    decompiler::DrumRecord drum{};
};

Compiled compile(const std::string& score) {
    fuzz::NullStream out;
    score::Compiler c(out, score);
    Compiled result;
    result.ok = score::compile_song(c) == 0 && c.score_pos <= formats::kMaxBlockLength;
    result.block = c.block;
    result.instrument = c.instrument_record;
    result.drum = c.drum_record;
    return result;
}

std::optional<std::string> decompile(const Song& song, bool levels_only = false) {
    return decompiler::decompile({song.block, song.instrument, song.drum}, kOrigin,
                                 {false, levels_only})
        .score;
}

// A decompiled score compiles to the song's bytes, and decompiles again to itself.
void check_score(const Song& song, const std::string& score, bool levels_only) {
    Compiled back = compile(score);
    FUZZ_CHECK(back.ok);
    FUZZ_CHECK(back.block == song.block);
    if (song.instrument) FUZZ_CHECK(back.instrument == *song.instrument);
    if (song.drum) FUZZ_CHECK(back.drum == *song.drum);
    Song again{back.block, song.instrument ? std::optional(back.instrument) : std::nullopt,
               song.drum ? std::optional(back.drum) : std::nullopt};
    auto text = decompile(again, levels_only);
    FUZZ_CHECK(text && *text == score);
}

// Both searches are exact, so they agree on whether a reading exists, and each reading
// compiles back to the song.
void check_song(const Song& song) {
    auto usual = decompile(song);
    auto by_levels = decompile(song, true);
    FUZZ_CHECK(usual.has_value() == by_levels.has_value());
    if (usual) check_score(song, *usual, false);
    if (by_levels) check_score(song, *by_levels, true);
}

// The header the compiler writes over channels split at the given fractions of the bytes.
Song structured(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
    int channels = ((mode >> 1) & 7) + 1;
    std::size_t splits = std::min<std::size_t>(size, std::size_t(channels - 1));
    Bytes fractions(data, data + splits);
    data += splits, size -= splits;
    Song song;
    if ((mode & 0x10) != 0 && size >= formats::kInstrumentRecordSize + formats::kDrumRecordSize) {
        song.instrument.emplace();
        song.drum.emplace();
        std::copy_n(data, song.instrument->size(), song.instrument->begin());
        std::copy_n(data + song.instrument->size(), song.drum->size(), song.drum->begin());
        data += song.instrument->size() + song.drum->size();
        size -= song.instrument->size() + song.drum->size();
    }
    size = std::min<std::size_t>(size, formats::kMaxBlockLength - formats::kSpcHeaderSize);
    formats::ChannelStarts starts{};
    std::size_t previous = 0;
    for (int k = 0; k < channels; ++k) {
        if (k > 0 && k - 1 >= int(fractions.size())) break;
        std::size_t at = k == 0 ? 0 : std::max(previous + 1, fractions[k - 1] * size / 256);
        if (at >= size && k > 0) break;
        starts[k] = formats::kSpcHeaderSize + std::int32_t(at);
        previous = at;
    }
    auto length = std::int32_t(formats::kSpcHeaderSize + size);
    if (size == 0) starts[0] = 0;
    auto header = formats::make_spc_header(length, starts);
    song.block.assign(header.begin(), header.end());
    song.block.insert(song.block.end(), data, data + size);
    return song;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint8_t mode = data[0];
    ++data, --size;
    if ((mode & 3) == 3) {
        Compiled c = compile(std::string(reinterpret_cast<const char*>(data), size));
        if (!c.ok) return 0;
        Song song{c.block, c.instrument, c.drum};
        FUZZ_CHECK(decompile(song).has_value());
        check_song(song);
        return 0;
    }
    Song song;
    if ((mode & 1) == 0) {
        song = structured(mode, data, size);
    } else {
        size = std::min<std::size_t>(size, formats::kMaxBlockLength);
        song.block.assign(data, data + size);
    }
    check_song(song);
    return 0;
}
