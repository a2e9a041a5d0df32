// The whole encoder program on any input, with its options chosen by the input's first
// bytes: the default, the quality or the as-heard encoder (which read any audio that
// libsndfile reads where a 16-bit mono WAV file is not found), with or without --rate
// (8,000, 16,000, 32,000,
// 44,100 Hz or the input's own rate), with or without --loop (any sample, past the end too),
// with or without --report, into a given or the default output path that may already exist.
// blockpress::run works on real files in a private directory. Its status must be the one
// that the input and the options call for. After a failure the output is untouched (absent,
// or its old bytes); after a success it is a well-formed BRR sample file whose decoding by
// the chip lies within the bound of its encoder from the samples that were encoded.
#include "fuzz/fuzz_support.h"

#include "encoder/audio_input.h"
#include "encoder/press.h"
#include "encoder/resample.h"
#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/bytes.h"
#include "formats/dsp_voice.h"
#include "formats/wav.h"
#include "sample_codec/blockpress.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Option bytes in front of the WAV file: flags, the loop sample (16-bit little-endian), then
// more flags.
constexpr std::size_t kOptionBytes = 4;
constexpr std::uint8_t kQualityBit = 0x01;
constexpr std::uint8_t kReportBit = 0x02;
constexpr std::uint8_t kLoopBit = 0x04;
constexpr unsigned kRateShift = 3; // bits 3-5: 0-2 no --rate, 3-6 kRates, 7 the input's own
constexpr unsigned kRateMask = 0x7;
constexpr unsigned kFirstRateChoice = 3;
constexpr unsigned kOwnRateChoice = 7;
constexpr std::uint8_t kOldOutputBit = 0x40;     // the output exists before the run
constexpr std::uint8_t kDefaultOutputBit = 0x80; // no output path: INPUT.brr
constexpr std::uint8_t kAsHeardBit = 0x01;       // in the fourth byte

constexpr std::uint32_t kRates[] = {8000, 16000, 32000, 44100};

// What blockpress holds to; fixed by its purpose (the game's sample space), not configurable.
constexpr std::size_t kMaxInputSamples = 58240;
constexpr std::size_t kMinInputSamples = 8;
constexpr std::size_t kBlockSamples = formats::kBrrSamplesPerBlock;

const Bytes kOldOutput = {'o', 'l', 'd'};

struct Choice {
    bool quality = false;
    bool as_heard = false;
    bool report = false;
    std::optional<std::uint32_t> loop;
    std::optional<std::int64_t> rate; // as given on the command line, valid or not
    bool old_output = false;
    bool default_output = false;

    bool searches() const { return quality || as_heard; }
};

Choice choose(std::span<const std::uint8_t> options) {
    Choice c;
    c.quality = options[0] & kQualityBit;
    c.as_heard = options[3] & kAsHeardBit;
    c.report = options[0] & kReportBit;
    if (options[0] & kLoopBit) c.loop = formats::load_u16le(&options[1]);
    c.old_output = options[0] & kOldOutputBit;
    c.default_output = options[0] & kDefaultOutputBit;
    return c;
}

unsigned rate_choice(std::span<const std::uint8_t> options) {
    return (options[0] >> kRateShift) & kRateMask;
}

// The samples that the program reads: a 16-bit mono WAV file as ever, else (with an encoder
// that searches, or with --rate) whatever libsndfile makes of the bytes, as many frames as
// the program asks for.
formats::WavSamples read_input(std::span<const std::uint8_t> bytes, const Choice& c,
                               bool rate_given, std::size_t frames) {
    formats::WavSamples wav = formats::read_wav(bytes);
    if (wav.status == formats::WavStatus::ok || !(c.searches() || rate_given)) return wav;
    auto audio = encoder::read_audio(bytes, frames);
    FUZZ_CHECK(audio.samples.size() <= frames);
    if (audio.status != encoder::AudioStatus::ok) {
        FUZZ_CHECK(audio.samples.empty());
        return wav;
    }
    FUZZ_CHECK(audio.channels > 0 && audio.sample_rate > 0);
    return {formats::WavStatus::ok, std::move(audio.samples), audio.sample_rate};
}

// The rate asked for, and the input read as the program reads it.
formats::WavSamples apply_rate(std::span<const std::uint8_t> options,
                               std::span<const std::uint8_t> bytes, Choice& c) {
    unsigned rate = rate_choice(options);
    bool rate_given = rate >= kFirstRateChoice;
    if (rate >= kFirstRateChoice && rate != kOwnRateChoice)
        c.rate = kRates[rate - kFirstRateChoice];
    // What blockpress reads: one sample more than it encodes; before resampling, as many as
    // the highest rate needs for that.
    std::size_t frames =
        c.rate ? encoder::resample_input_needed(kMaxInputSamples + 1, encoder::kMaxSampleRate,
                                                static_cast<std::uint32_t>(*c.rate)) +
                     1
               : kMaxInputSamples + 1;
    formats::WavSamples wav = read_input(bytes, c, rate_given, frames);
    // The file's own rate: 0 when it has none, a bad value.
    if (rate == kOwnRateChoice) c.rate = wav.sample_rate;
    return wav;
}

std::vector<std::string> command_line(const Choice& c) {
    std::vector<std::string> args;
    if (c.quality) args.push_back("--quality");
    if (c.as_heard) args.push_back("--as-heard");
    if (c.rate) args.insert(args.end(), {"--rate", std::to_string(*c.rate)});
    if (c.loop) args.insert(args.end(), {"--loop", std::to_string(*c.loop)});
    if (c.report) args.push_back("--report");
    args.push_back("in.wav");
    if (!c.default_output) args.push_back("out.brr");
    return args;
}

// The samples the encoder gets, as an independent reading of the options says, with the
// block where the loop starts; nothing when the run must fail.
struct Expected {
    std::vector<std::int16_t> samples; // resampled, padded in front for the loop
    std::size_t blocks = 0;
    std::optional<std::size_t> loop_block;
};

bool rate_in_range(std::int64_t rate) {
    return rate >= encoder::kMinSampleRate && rate <= encoder::kMaxSampleRate;
}

std::optional<std::vector<std::int16_t>> resampled(const Choice& c, formats::WavSamples wav) {
    if (!c.rate || wav.sample_rate == *c.rate) return std::move(wav.samples);
    if (!rate_in_range(wav.sample_rate)) return std::nullopt;
    auto to = static_cast<std::uint32_t>(*c.rate);
    std::size_t needed = encoder::resample_input_needed(kMaxInputSamples, wav.sample_rate, to);
    if (wav.samples.size() > needed) wav.samples.resize(needed);
    return encoder::resample(wav.samples, wav.sample_rate, to);
}

// A loop of no whole blocks, resampled to the nearest whole number of them (or one fewer where
// that would not fit), its front padded again so that it starts a block.
bool make_loop_whole(Expected& e, std::size_t most) {
    std::size_t start = *e.loop_block * kBlockSamples, length = e.samples.size() - start;
    if (length % kBlockSamples == 0) return true;
    std::size_t nearest = std::max<std::size_t>(1, (length + kBlockSamples / 2) / kBlockSamples);
    for (std::size_t blocks = nearest; blocks + 1 >= nearest && blocks > 0; --blocks) {
        auto whole = encoder::resample_loop(e.samples, start, blocks * kBlockSamples);
        if (!whole) return false;
        std::size_t padding = (kBlockSamples - whole->loop_start % kBlockSamples) % kBlockSamples;
        if (padding + whole->samples.size() > most) continue;
        whole->samples.insert(whole->samples.begin(), padding, 0);
        e.loop_block = (whole->loop_start + padding) / kBlockSamples;
        e.samples = std::move(whole->samples);
        e.blocks = e.samples.size() / kBlockSamples;
        return true;
    }
    return false;
}

std::optional<Expected> expect(const Choice& c, formats::WavSamples wav) {
    if (c.rate && !rate_in_range(*c.rate)) return std::nullopt;
    // The default encoder needs a whole block, the searching encoders pad a partial one.
    std::size_t min_samples = c.searches() ? kMinInputSamples : kBlockSamples;
    if (wav.status != formats::WavStatus::ok || wav.samples.size() < min_samples)
        return std::nullopt;
    // A header that gives no sample rate is a broken header, in every mode.
    if (wav.sample_rate == 0) return std::nullopt;
    if (c.rate && !rate_in_range(wav.sample_rate)) return std::nullopt;
    auto samples = resampled(c, std::move(wav));
    if (!samples || samples->size() < min_samples) return std::nullopt;
    Expected e;
    e.samples = std::move(*samples);
    if (c.loop) {
        std::size_t padding = (kBlockSamples - *c.loop % kBlockSamples) % kBlockSamples;
        e.samples.insert(e.samples.begin(), padding, 0);
        e.loop_block = (*c.loop + padding) / kBlockSamples;
    }
    // Without a loop the searching encoders follow the sound with silence and an end block,
    // which the game's sample space must hold too.
    // With a loop they write its first block again after its last.
    bool ends_after = c.searches() && !c.loop;
    std::size_t most = ends_after ? kMaxInputSamples - kBlockSamples - formats::kUnplayedBeforeEnd
                       : c.searches() ? kMaxInputSamples - kBlockSamples
                                      : kMaxInputSamples;
    if (e.samples.size() > most) e.samples.resize(most);
    // The default encoder drops a last partial block, the searching encoders pad it with zeros.
    e.blocks = c.searches() ? (e.samples.size() + kBlockSamples - 1) / kBlockSamples
                            : e.samples.size() / kBlockSamples;
    if (e.loop_block && *e.loop_block >= e.blocks) return std::nullopt;
    if (e.loop_block && !make_loop_whole(e, most)) return std::nullopt;
    if (ends_after) e.blocks = formats::blocks_before_end(e.samples.size()) + 1;
    e.samples.resize(e.blocks * kBlockSamples, 0);
    if (e.loop_block && c.searches()) {
        auto first = e.samples.begin() + static_cast<std::ptrdiff_t>(*e.loop_block * kBlockSamples);
        std::vector<std::int16_t> again(first, first + kBlockSamples);
        e.samples.insert(e.samples.end(), again.begin(), again.end());
        e.blocks += 1;
        e.loop_block = *e.loop_block + 1;
    }
    return e;
}

void check_layout(const Choice& c, const Expected& e, std::span<const std::uint8_t> file) {
    // The searching encoders keep every sample, so a file they write always has an end block.
    if (c.searches()) FUZZ_CHECK(e.blocks > 0);
    FUZZ_CHECK(file.size() == formats::kBrrPrefixSize + e.blocks * formats::kBrrBlockSize);
    FUZZ_CHECK(formats::load_u16le(file.data()) == e.blocks * formats::kBrrBlockSize);
    auto blocks = file.subspan(formats::kBrrPrefixSize);
    for (std::size_t b = 0; b < e.blocks; ++b) {
        formats::BrrHeader header = formats::parse_brr_header(blocks[b * formats::kBrrBlockSize]);
        bool last = b + 1 == e.blocks;
        FUZZ_CHECK(header.end == last && header.loop == (last && e.loop_block.has_value()));
        FUZZ_CHECK(header.range <= formats::kBrrMaxEncodedRange);
        // The chip comes to the first block with no history; the default encoder never
        // predicts.
        if (b == 0 || !c.searches()) FUZZ_CHECK(header.filter == 0);
    }
}

// The bound on |input - played| that a block's sample keeps, given the error of the
// nibble that the chip would play closest to the input there (wrap included).
//   Default encoder: the nibble is the input shifted right by the range (toward minus
//   infinity) and the chip plays it as (n << r) >> 1 doubled, so 0 <= input - played < 2^r;
//   range 0 loses the chip's half step too, so the step is 2^max(r, 1). Ranges up to 12
//   never reach the wrap (8 << 12 halved is within 15 bits).
//   Quality encoder: it takes the nearest nibble whose value does not make the interpolation
//   wrap, or its neighbour on the input's other side,
//   one step away, so the error is at most max(closest, 2^r); a wrapped value lands near
//   the other end of the scale, far past both.
bool within_bound(bool quality, std::int64_t input, std::int64_t played, std::int64_t closest,
                  unsigned range) {
    if (!quality) {
        std::int64_t step = std::int64_t{1} << std::max(range, 1u);
        return input - played >= 0 && input - played < step;
    }
    return std::abs(input - played) <= std::max(closest, std::int64_t{1} << range);
}

// Decodes every sample nibble by nibble with the chip's rules, checks it against the whole-file
// decoder and the bound; returns the summed squared error.
std::int64_t check_samples(const Choice& c, const Expected& e, std::span<const std::uint8_t> file) {
    auto blocks = file.subspan(formats::kBrrPrefixSize);
    auto decoded = formats::decode_brr_dsp(blocks);
    FUZZ_CHECK(decoded.size() == e.samples.size());
    formats::DspHistory h;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const std::uint8_t* block = &blocks[i / kBlockSamples * formats::kBrrBlockSize];
        formats::BrrHeader header = formats::parse_brr_header(block[0]);
        std::uint8_t byte = block[1 + i % kBlockSamples / 2];
        unsigned bits = i % 2 == 0 ? byte >> 4 : byte & 0xFu;
        int nibble = static_cast<int>(bits ^ 8u) - 8;
        std::int64_t input = e.samples[i];
        std::int64_t closest = std::numeric_limits<std::int64_t>::max();
        for (int n = -8; n <= 7; ++n) {
            std::int32_t value = formats::decode_dsp_sample(n, header.range, header.filter, h);
            // The searching encoders never take a value that makes the interpolation wrap.
            if (c.searches() && fuzz::interpolation_wraps(h, value)) continue;
            closest = std::min(closest, std::abs(input - 2 * value));
        }
        std::int32_t value = formats::decode_dsp_sample(nibble, header.range, header.filter, h);
        FUZZ_CHECK(decoded[i] == 2 * value);
        // The as-heard encoder's stream is pre-emphasised: no bound holds sample by sample; the
        // last two of a searched loop aim at the history its first block left.
        bool closes_loop = c.searches() && e.loop_block && i + 2 >= decoded.size();
        if (!c.as_heard && !closes_loop)
            FUZZ_CHECK(within_bound(c.quality, input, decoded[i], closest, header.range));
        total += (input - decoded[i]) * (input - decoded[i]);
        h = {value, h.p1};
    }
    return total;
}

void check_success(const Choice& c, const Expected& e, const std::string& output,
                   const std::string& printed) {
    Bytes file = fuzz::read_file(output);
    check_layout(c, e, file);
    std::int64_t error = check_samples(c, e, file);
    // Near full scale the quality encoder refuses values that make the interpolation wrap,
    // which the plain encoder may take.
    if (c.quality && !c.as_heard && !e.loop_block && fuzz::within_half_scale(e.samples))
        FUZZ_CHECK(error <= fuzz::plain_encoder_error(e.samples));
    // Played at pitch 0x1000, neither searching encoder's stream makes the interpolation wrap.
    if (c.searches()) {
        auto decoded = formats::decode_brr_dsp(std::span(file).subspan(formats::kBrrPrefixSize));
        FUZZ_CHECK(formats::measure_as_heard(e.samples, decoded).wraps == 0);
    }
    if (e.loop_block) {
        std::string where = "\nLoop point: byte " +
                            std::to_string(*e.loop_block * formats::kBrrBlockSize) +
                            " from the first block (block " + std::to_string(*e.loop_block) + ")\n";
        FUZZ_CHECK(printed.find(where) != std::string::npos);
    }
    if (c.report) FUZZ_CHECK(printed.find("SNR") != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kOptionBytes) return -1; // not worth keeping
    std::span<const std::uint8_t> wav_bytes(data + kOptionBytes, size - kOptionBytes);
    std::span<const std::uint8_t> options(data, kOptionBytes);
    Choice choice = choose(options);
    formats::WavSamples wav = apply_rate(options, wav_bytes, choice);
    std::optional<Expected> expected = expect(choice, std::move(wav));

    for (const char* name : {"in.wav.brr", "out.brr", "in.wav.brr.loop", "out.brr.loop"})
        fs::remove(name);
    std::string output = choice.default_output ? "in.wav.brr" : "out.brr";
    if (choice.old_output) fuzz::write_file(output, kOldOutput);
    fuzz::write_file("in.wav", wav_bytes.data(), wav_bytes.size());
    std::ostringstream printed;
    int status = blockpress::run(command_line(choice), printed);

    FUZZ_CHECK(status == (expected ? 0 : -1));
    if (expected) {
        check_success(choice, *expected, output, printed.str());
    } else if (choice.old_output) {
        FUZZ_CHECK(fuzz::read_file(output) == kOldOutput);
    } else {
        FUZZ_CHECK(!fs::exists(output));
    }
    // Nothing else is left beside the input, the output and its loop word (no temporary file).
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(".")) ++files;
    std::size_t outputs = (fs::exists(output) ? 1 : 0) + (fs::exists(output + ".loop") ? 1 : 0);
    FUZZ_CHECK(files == 2 + outputs); // in.wav, out/, the output and its .loop
    return 0;
}
