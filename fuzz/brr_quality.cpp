// The encoders that aim at the chip's decoding and at what it plays (the as-heard encoder), on
// any samples, with and without a loop. The
// first byte chooses the loop (bit 0 on, the rest the loop block modulo the block count);
// the bytes after it are 16-bit samples.
#include "fuzz/fuzz_support.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_quality.h"
#include "formats/bytes.h"
#include "formats/dsp_voice.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr std::uint8_t kLoopBit = 0x01;

struct Input {
    std::vector<std::int16_t> samples;
    std::optional<std::size_t> loop_start;
};

Input parse(std::span<const std::uint8_t> bytes) {
    Input in;
    if (bytes.empty()) return in;
    for (std::size_t at = 1; at + 1 < bytes.size(); at += 2)
        in.samples.push_back(formats::load_s16le(&bytes[at]));
    std::size_t blocks =
        (in.samples.size() + formats::kBrrSamplesPerBlock - 1) / formats::kBrrSamplesPerBlock;
    if ((bytes[0] & kLoopBit) && blocks > 0)
        in.loop_start = (std::size_t{bytes[0]} >> 1) % blocks * formats::kBrrSamplesPerBlock;
    return in;
}

// With a loop its first block comes again after its last, with the end and loop flags;
// without one silence follows the sound until the voice has played it all, then a silent
// block with the end flag.
void check_layout(const Input& in, std::span<const std::uint8_t> out) {
    bool loops = in.loop_start.has_value();
    std::size_t samples = in.samples.size();
    std::size_t searched = loops || samples == 0 ? (samples + formats::kBrrSamplesPerBlock - 1) /
                                                       formats::kBrrSamplesPerBlock
                                                 : formats::blocks_before_end(samples);
    if (loops) ++searched;
    bool end_block = !loops && searched > 0;
    std::size_t blocks = searched + (end_block ? 1 : 0);
    FUZZ_CHECK(out.size() == blocks * formats::kBrrBlockSize);
    if (end_block) {
        auto end = out.subspan(searched * formats::kBrrBlockSize, formats::kBrrBlockSize);
        FUZZ_CHECK(end[0] == formats::kBrrEndFlag &&
                   std::all_of(end.begin() + 1, end.end(), [](std::uint8_t b) { return b == 0; }));
    }
    for (std::size_t b = 0; b < searched; ++b) {
        formats::BrrHeader header = formats::parse_brr_header(out[b * formats::kBrrBlockSize]);
        bool last = b + 1 == searched;
        FUZZ_CHECK(header.end == (last && loops) && header.loop == (last && loops));
        FUZZ_CHECK(header.range >= 1 && header.range <= formats::kBrrMaxEncodedRange);
        if (b == 0) FUZZ_CHECK(header.filter == 0);
    }
}

// Input sample i as encoded: padding is silence, and after a loop its first block again.
std::int32_t expected_input(const Input& in, std::size_t i) {
    std::size_t padded = (in.samples.size() + formats::kBrrSamplesPerBlock - 1) /
                         formats::kBrrSamplesPerBlock * formats::kBrrSamplesPerBlock;
    if (in.loop_start && i >= padded) i = *in.loop_start + (i - padded);
    return i < in.samples.size() ? in.samples[i] : 0;
}

std::int64_t distance(std::int32_t input, std::int32_t value) {
    return std::abs(std::int64_t{input} - 2 * std::int64_t{value});
}

// What the chip plays for every sample, decoded here one nibble at a time, must match the
// whole-file decoder, and no sample may be further from the input than `slack(range)` or, if
// no nibble comes that close, than the closest nibble that keeps the interpolation from
// wrapping (except the last two of a loop, aimed at the history its first block left). The
// quality encoder takes the nearest
// nibble or its neighbour on the input's other side, one step (2^range once doubled) away
// at most; the simple search takes the nearest (slack 0). A wrapped value lands near the
// other end of the scale and breaks the bound. Returns the summed squared error.
template <class Slack>
std::int64_t check_errors(const Input& in, std::span<const std::uint8_t> out, Slack slack) {
    auto decoded = formats::decode_brr_dsp(out);
    FUZZ_CHECK(decoded.size() * formats::kBrrBlockSize ==
               out.size() * formats::kBrrSamplesPerBlock);
    formats::DspHistory h;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        std::size_t b = i / formats::kBrrSamplesPerBlock;
        formats::BrrHeader header = formats::parse_brr_header(out[b * formats::kBrrBlockSize]);
        std::uint8_t byte =
            out[b * formats::kBrrBlockSize + 1 + i % formats::kBrrSamplesPerBlock / 2];
        unsigned bits = i % 2 == 0 ? byte >> 4 : byte & 0xFu;
        int nibble = static_cast<int>(bits ^ 8u) - 8;
        std::int32_t input = expected_input(in, i);
        std::int64_t closest = std::numeric_limits<std::int64_t>::max();
        for (int n = -8; n <= 7; ++n) {
            std::int32_t value = formats::decode_dsp_sample(n, header.range, header.filter, h);
            // Neither encoder takes a value that makes the interpolation wrap.
            if (!fuzz::interpolation_wraps(h, value))
                closest = std::min(closest, distance(input, value));
        }
        std::int32_t value = formats::decode_dsp_sample(nibble, header.range, header.filter, h);
        FUZZ_CHECK(decoded[i] == 2 * value);
        std::int64_t error = distance(input, value);
        bool closes_loop = in.loop_start && i + 2 >= decoded.size();
        FUZZ_CHECK(closes_loop || error <= std::max(closest, slack(header.range)));
        total += error * error;
        h = {value, h.p1};
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in = parse(std::span<const std::uint8_t>(data, size));
    formats::QualityOptions options{in.loop_start};
    // parse() only makes loop starts that are block boundaries inside the samples.
    auto encoded = formats::encode_brr_quality(in.samples, options);
    FUZZ_CHECK(encoded.status == formats::QualityStatus::ok);
    const auto& quality = encoded.blocks;
    check_layout(in, quality);
    std::int64_t quality_error =
        check_errors(in, quality, [](unsigned range) { return std::int64_t{1} << range; });
    const auto simple = formats::encode_brr_full_search(in.samples, options).blocks;
    check_layout(in, simple);
    check_errors(in, simple, [](unsigned) { return std::int64_t{0}; });
    // On whole blocks the plain encoder is never closer: the quality encoder always considers
    // its range under filter 0, rounded instead of truncated. Near full scale it may not take
    // what the plain encoder takes, a value that makes the interpolation wrap. A loop's blocks
    // are also chosen for how its later passes play.
    if (!in.loop_start && in.samples.size() % formats::kBrrSamplesPerBlock == 0 &&
        fuzz::within_half_scale(in.samples))
        FUZZ_CHECK(quality_error <= fuzz::plain_encoder_error(in.samples));
    // The as-heard encoder's stream is pre-emphasised, so no bound holds sample by sample; its
    // layout is the others', and no encoder's stream makes the interpolation wrap.
    const auto as_heard = formats::encode_brr_as_heard(in.samples, options).blocks;
    check_layout(in, as_heard);
    for (const auto* blocks : {&quality, &simple, &as_heard}) {
        auto played = formats::measure_as_heard(in.samples, formats::decode_brr_dsp(*blocks));
        FUZZ_CHECK(played.wraps == 0);
    }
    return 0;
}
