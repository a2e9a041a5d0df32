// Throughput of the four hot paths: compiling a score that fills a whole SPC data block,
// decoding the most blocks a BRR file can give, encoding the most samples the encoder takes,
// and dumping a ROM image that holds every song the count byte allows.
#include "decompiler/decompile.h"
#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_quality.h"
#include "formats/spc_layout.h"
#include "io/output_file.h"
#include "io/output_set.h"
#include "romsifter/romsifter.h"
#include "score/compiler.h"
#include "tests/support/rom_image.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// ---- Compiling --------------------------------------------------------------------------

// One phrase of every kind of command, two loop forms nested with exits, comments and a
// loop point; a channel is this phrase repeated.
constexpr const char* kPhrase =
    "{ verse } o4 @33 v 200,10 p 64 [2 c d e f | g a b > c < ] "
    "/:3 [4 c16 d16 e8. | f+4 ] r8 ^16 / g-32 a64 :/ t 120 %x 3 %v 0x40 m 3,4,5 k -5\n";
constexpr int kBlockBudget = 65000; // close to the 65,535 bytes that 16-bit positions allow

int compile(const std::string& score, std::ostream& out) {
    score::Compiler c(out, score);
    int status = score::compile_song(c);
    return status == 0 ? c.score_pos : -1;
}

// Eight channels of as many phrases as keep the block just under kBlockBudget.
std::string maximal_score(std::ostream& out) {
    int phrase_bytes = compile(std::string(kPhrase) + ";", out) - formats::kSpcHeaderSize - 1;
    int per_channel = (kBlockBudget - formats::kSpcHeaderSize) / formats::kChannelCount;
    int phrases = (per_channel - 3) / phrase_bytes;
    std::string score = "#WAVE 33,7;\n#DRUM c,1,2,3;\n";
    for (int channel = 0; channel < formats::kChannelCount; ++channel) {
        score += "$ ";
        for (int k = 0; k < phrases; ++k) score += kPhrase;
        score += ";\n";
    }
    return score;
}

void BM_CompileMaximalScore(benchmark::State& state) {
    NullBuffer discard;
    std::ostream out(&discard);
    std::string score = maximal_score(out);
    int length = compile(score, out);
    if (length < kBlockBudget - 1000 || length > formats::kMaxBlockLength) {
        state.SkipWithError("the generated score does not fill a block");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(compile(score, out));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(score.size()));
    state.counters["score_bytes"] = double(score.size());
    state.counters["block_bytes"] = length;
}
BENCHMARK(BM_CompileMaximalScore)->Unit(benchmark::kMillisecond);

// ---- Decompiling ------------------------------------------------------------------------

// The block (and records) that BM_CompileMaximalScore makes, back into a score.
void BM_DecompileMaximalBlock(benchmark::State& state) {
    NullBuffer discard;
    std::ostream out(&discard);
    score::Compiler c(out, maximal_score(out));
    if (score::compile_song(c) != 0) {
        state.SkipWithError("the generated score does not compile");
        return;
    }
    const decompiler::Song song{c.block, c.instrument_record, c.drum_record};
    const decompiler::Origin origin{"bench", 0, "bench", 0, "bench", 0};
    std::size_t score_bytes = 0;
    for (auto _ : state) {
        auto result = decompiler::decompile(song, origin, {});
        if (!result.score) {
            state.SkipWithError(result.refusal->message.c_str());
            return;
        }
        score_bytes = result.score->size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.block.size()));
    state.counters["block_bytes"] = double(c.block.size());
    state.counters["score_bytes"] = double(score_bytes);
}
BENCHMARK(BM_DecompileMaximalBlock)->Unit(benchmark::kMillisecond);

// A largest block of one channel: 64 loops opened, then "%b" commands whose second argument
// byte may be a loop end, and at the end an opcode no score writes. Every loop end is a
// place where each of the open loops might end, the worst case known for the search by
// levels, which gives up at its cap of work.
void BM_DecompileHostileBlock(benchmark::State& state) {
    constexpr int kOpenLoops = 64;
    std::vector<std::uint8_t> body;
    for (int i = 0; i < kOpenLoops; ++i) body.insert(body.end(), {0xE2, 0x01});
    while (body.size() + 2 < formats::kMaxBlockLength - formats::kSpcHeaderSize)
        body.insert(body.end(), {0xF7, 0xE3});
    body.resize(formats::kMaxBlockLength - formats::kSpcHeaderSize, 0xF7);
    body.back() = 0xE6;
    formats::ChannelStarts starts{formats::kSpcHeaderSize};
    auto header = formats::make_spc_header(formats::kMaxBlockLength, starts);
    std::vector<std::uint8_t> block(header.begin(), header.end());
    block.insert(block.end(), body.begin(), body.end());
    const decompiler::Origin origin{"bench", 0, "bench", 0, "bench", 0};
    std::string refusal;
    for (auto _ : state) {
        auto result = decompiler::decompile({block, std::nullopt, std::nullopt}, origin, {});
        benchmark::DoNotOptimize(result);
        if (result.score) state.SkipWithError("the hostile block decompiled");
        if (result.refusal) refusal = result.refusal->message;
    }
    state.SetLabel(refusal.substr(0, 60));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(block.size()));
}
BENCHMARK(BM_DecompileHostileBlock)->Unit(benchmark::kMillisecond);

// ---- The BRR codec ----------------------------------------------------------------------

// A decaying tone at full scale, the kind of sample the game holds.
std::vector<std::int16_t> tone(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::int16_t(32000.0 * std::sin(double(i) * 0.05) *
                                  std::exp(-double(i) / double(count)));
    return samples;
}

// 4,096 blocks of every filter and range, the end flag on none: the decoder stops at its cap.
std::vector<std::uint8_t> brr_blocks() {
    std::vector<std::uint8_t> blocks(formats::kBrrMaxDecodedBlocks * formats::kBrrBlockSize);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        seed = seed * 1103515245u + 12345u; // any cheap, repeatable byte stream will do
        blocks[i] = std::uint8_t(seed >> 16);
        if (i % formats::kBrrBlockSize == 0) blocks[i] &= ~formats::kBrrEndFlag;
    }
    return blocks;
}

void BM_DecodeBrr(benchmark::State& state) {
    auto blocks = brr_blocks();
    for (auto _ : state) benchmark::DoNotOptimize(formats::decode_brr(blocks));
    state.SetItemsProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(formats::kBrrMaxDecodedSamples));
}
BENCHMARK(BM_DecodeBrr)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kEncoderSamples = 58240; // the most that blockpress takes

void BM_EncodeBrr(benchmark::State& state) {
    auto samples = tone(kEncoderSamples);
    for (auto _ : state) benchmark::DoNotOptimize(formats::encode_brr(samples));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kEncoderSamples));
}
BENCHMARK(BM_EncodeBrr)->Unit(benchmark::kMicrosecond);

// The chip-exact decoder and the encoders that aim at it, on the same inputs as the plain
// codec above (compare with BM_DecodeBrr and BM_EncodeBrr of the same run).
void BM_DecodeBrrDsp(benchmark::State& state) {
    auto blocks = brr_blocks();
    for (auto _ : state) benchmark::DoNotOptimize(formats::decode_brr_dsp(blocks));
    state.SetItemsProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(formats::kBrrMaxDecodedSamples));
}
BENCHMARK(BM_DecodeBrrDsp)->Unit(benchmark::kMicrosecond);

void BM_EncodeBrrFullSearch(benchmark::State& state) {
    auto samples = tone(kEncoderSamples);
    for (auto _ : state) benchmark::DoNotOptimize(formats::encode_brr_full_search(samples));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kEncoderSamples));
}
BENCHMARK(BM_EncodeBrrFullSearch)->Unit(benchmark::kMillisecond);

void BM_EncodeBrrQuality(benchmark::State& state) {
    auto samples = tone(kEncoderSamples);
    for (auto _ : state) benchmark::DoNotOptimize(formats::encode_brr_quality(samples));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kEncoderSamples));
}
BENCHMARK(BM_EncodeBrrQuality)->Unit(benchmark::kMillisecond);

// The encoder that aims at what the console plays (compare with BM_EncodeBrrQuality).
void BM_EncodeBrrAsHeard(benchmark::State& state) {
    auto samples = tone(kEncoderSamples);
    for (auto _ : state) benchmark::DoNotOptimize(formats::encode_brr_as_heard(samples));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kEncoderSamples));
}
BENCHMARK(BM_EncodeBrrAsHeard)->Unit(benchmark::kMillisecond);

// ---- Extracting -------------------------------------------------------------------------

constexpr int kSongs = support::rom_layout::kMaxSongCount;
constexpr std::uint32_t kItemSize = 1000;

// 255 songs and 62 samples of kItemSize bytes each, after the tables.
support::RomImage full_image() {
    namespace layout = support::rom_layout;
    support::RomImage image;
    image.song_count(kSongs);
    std::uint32_t at = layout::kTablesEnd;
    for (int i = 0; i < kSongs; ++i, at += kItemSize + 2) {
        image.song(i, at, support::pattern(kItemSize, std::uint8_t(i)));
        image.instrument_record(i, support::pattern(formats::kInstrumentRecordSize, 1));
        image.drum_record(i, support::pattern(formats::kDrumRecordSize, 2));
        image.volume(i, std::uint16_t(i));
    }
    for (int j = 0; j < layout::kSampleCount; ++j, at += kItemSize + 2)
        image.sample(j, at, support::pattern(kItemSize, std::uint8_t(j)));
    return image;
}

// The extractor writes under out/ in the working directory, so it runs in a scratch one.
class ScratchDirectory {
  public:
    ScratchDirectory() : previous_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "toolkit-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        fs::current_path(path_);
        fs::create_directories("out/spc");
        fs::create_directories("out/sample");
    }
    ~ScratchDirectory() {
        fs::current_path(previous_);
        fs::remove_all(path_);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  private:
    fs::path previous_;
    fs::path path_;
};

void BM_ExtractFullImage(benchmark::State& state) {
    ScratchDirectory scratch;
    if (!full_image().write("rom.bin")) {
        state.SkipWithError("cannot write the image");
        return;
    }
    NullBuffer discard;
    std::ostream out(&discard);
    const std::string args[] = {"rom.bin"};
    for (auto _ : state) {
        if (romsifter::run(args, out) != 0) state.SkipWithError("the dump failed");
    }
    // What one run writes: per song its item, three records; per sample its item, three words.
    namespace layout = support::rom_layout;
    std::int64_t per_song =
        2 + kItemSize + formats::kInstrumentRecordSize + formats::kDrumRecordSize + 2;
    std::int64_t per_sample = 2 + kItemSize + 3 * 2;
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            (kSongs * per_song + layout::kSampleCount * per_sample));
    state.counters["files"] = 4 * (kSongs + layout::kSampleCount);
}
BENCHMARK(BM_ExtractFullImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// How the dump's 1,268 files reach the disk, the dump's own reading and copying left out:
// 0 as the dump wrote them before outputs were flushed (each written and renamed, nothing
// flushed), 1 each file flushed before its rename (fsync), 2 all written, one syncfs, then
// the renames (the dump's way now). 1 and 2 flush both directories after the renames.
void BM_PublishDumpFiles(benchmark::State& state) {
    using Sync = io::PendingFile::Sync;
    const auto mode = state.range(0);
    ScratchDirectory scratch;
    const std::vector<std::uint8_t> item = support::pattern(2 + kItemSize, 7), word(2, 1);
    std::vector<std::pair<std::string, const std::vector<std::uint8_t>*>> files;
    for (int i = 0; i < kSongs + support::rom_layout::kSampleCount; ++i) {
        std::string base =
            formats::numbered_path(i < kSongs ? "out/spc/" : "out/sample/", unsigned(i), "");
        for (const char* suffix : {"", ".a", ".b", ".c"})
            files.emplace_back(base + suffix, *suffix != '\0' ? &word : &item);
    }
    for (auto _ : state) {
        std::deque<io::PendingFile> pending;
        std::vector<io::PendingFile*> set;
        for (const auto& [path, bytes] : files) {
            io::PendingFile& file = pending.emplace_back();
            Sync sync = mode == 0 ? Sync::none : mode == 1 ? Sync::durable : Sync::deferred;
            if (!file.create(path, sync) || !file.write(*bytes) || !file.finish() ||
                (mode == 0 && !file.publish()))
                state.SkipWithError("cannot write");
            set.push_back(&file);
        }
        if (mode != 0 && io::publish_set(set, false)) state.SkipWithError("cannot publish");
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_PublishDumpFiles)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
