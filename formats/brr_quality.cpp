// Encoders that aim at the chip's decoding: every candidate block is decoded with the chip's
// own arithmetic (clamp and 15-bit wrap included) while it is chosen, so what is measured is
// what will be played.
#include "formats/brr_dsp.h"

#include "formats/brr_dsp_core.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace formats {

namespace {

using dsp_core::clamp_and_wrap;
using dsp_core::prediction;

constexpr int kNibbleMin = -8;
constexpr int kNibbleMax = 7;
constexpr unsigned kFilterCount = 4;
// Range 0 decodes n >> 1, a subset of range 1's values; ranges 13 to 15 decode only -2048
// and 0, a subset of range 12's. The encoders never need them.
constexpr unsigned kFirstRange = 1;
constexpr unsigned kLastRange = 12;

constexpr std::int64_t kNoError = std::numeric_limits<std::int64_t>::max();

// What the chip plays for a value is twice it; the error is measured against the input.
constexpr std::int64_t squared_error(std::int32_t input, std::int32_t value) {
    std::int64_t difference = std::int64_t{input} - 2 * std::int64_t{value};
    return difference * difference;
}

struct Quantized {
    int nibble;
    std::int32_t value;
    std::int64_t error;
};

// Every nibble tried: the answer where clamping or the wrap bends the straight line.
Quantized quantize_exhaustive(std::int32_t input, std::int32_t predicted, unsigned range) {
    Quantized best{0, 0, kNoError};
    for (int n = kNibbleMin; n <= kNibbleMax; ++n) {
        std::int32_t value = clamp_and_wrap(n * (std::int32_t{1} << (range - 1)) + predicted);
        std::int64_t error = squared_error(input, value);
        if (error < best.error) best = {n, value, error};
    }
    return best;
}

// The nibble whose decoding comes nearest to the input. For range r >= 1 the chip adds
// n * 2^(r-1) to the prediction p, so the nearest n is round((input/2 - p) / 2^(r-1)), that
// is floor((input - 2p + 2^(r-1)) / 2^r). While its sum neither clamps nor wraps, no wrapped
// value of another nibble lies nearer: that would take 2^(16-r) - 1 >= 15 steps between
// them and leave it at least half a step away. An n out of reach is held at the end of the
// nibbles; only if the other end wraps could a wrapped value beat that one.
inline Quantized quantize(std::int32_t input, std::int32_t predicted, unsigned range) {
    std::int32_t step = std::int32_t{1} << (range - 1);
    std::int32_t n = (input - 2 * predicted + step) >> range;
    if (n > kNibbleMax) {
        if (predicted + kNibbleMin * step < dsp_core::kValueMin)
            return quantize_exhaustive(input, predicted, range);
        n = kNibbleMax;
    } else if (n < kNibbleMin) {
        if (predicted + kNibbleMax * step > dsp_core::kValueMax)
            return quantize_exhaustive(input, predicted, range);
        n = kNibbleMin;
    }
    std::int32_t sum = n * step + predicted;
    std::int32_t value = clamp_and_wrap(sum);
    if (value != sum) return quantize_exhaustive(input, predicted, range);
    return {n, value, squared_error(input, value)};
}

struct BlockChoice {
    unsigned filter = 0;
    unsigned range = 0;
    std::array<std::int8_t, kBrrSamplesPerBlock> nibbles{};
    DspHistory history; // after the block
    std::int64_t error = kNoError;
};

using BlockInput = std::span<const std::int32_t, kBrrSamplesPerBlock>;

// Each nibble in turn the nearest one, from the history the block starts with. Gives up
// (returns false) once the error reaches `limit`: the block cannot win then.
bool quantize_block(BlockInput input, DspHistory history, unsigned filter, unsigned range,
                    std::int64_t limit, BlockChoice& out) {
    BlockChoice trial{filter, range, {}, history, 0};
    for (std::size_t i = 0; i < kBrrSamplesPerBlock; ++i) {
        Quantized q =
            quantize(input[i], prediction(filter, trial.history.p1, trial.history.p2), range);
        trial.error += q.error;
        if (trial.error >= limit) return false;
        trial.nibbles[i] = static_cast<std::int8_t>(q.nibble);
        trial.history = {q.value, trial.history.p1};
    }
    out = trial;
    return true;
}

// The layout both encoders share: the input widened and padded to whole blocks, and which
// blocks must not predict (the first, and the loop block that is entered from two places).
struct Layout {
    std::vector<std::int32_t> input;
    std::size_t blocks = 0;
    std::optional<std::size_t> loop_block;

    BlockInput block_input(std::size_t b) const {
        return BlockInput(input.data() + b * kBrrSamplesPerBlock, kBrrSamplesPerBlock);
    }
    unsigned filters(std::size_t b) const { return b == 0 || b == loop_block ? 1 : kFilterCount; }
};

Layout make_layout(std::span<const std::int16_t> samples, const QualityOptions& options) {
    Layout layout;
    layout.blocks = (samples.size() + kBrrSamplesPerBlock - 1) / kBrrSamplesPerBlock;
    layout.input.assign(layout.blocks * kBrrSamplesPerBlock, 0);
    std::copy(samples.begin(), samples.end(), layout.input.begin());
    if (options.loop_start) {
        std::size_t start = *options.loop_start;
        if (start % kBrrSamplesPerBlock != 0 || start >= samples.size())
            throw std::invalid_argument("the loop start is not a block boundary inside the sample");
        layout.loop_block = start / kBrrSamplesPerBlock;
    }
    return layout;
}

// Writes a chosen block; the last one carries the end flag and, in a looping sample, the
// loop flag.
void store_block(const Layout& layout, std::size_t b, const BlockChoice& choice,
                 std::vector<std::uint8_t>& out) {
    std::uint8_t* block = out.data() + b * kBrrBlockSize;
    unsigned header = (choice.range << kBrrRangeShift) | (choice.filter << kBrrFilterShift);
    if (b + 1 == layout.blocks) header |= kBrrEndFlag | (layout.loop_block ? kBrrLoopFlag : 0);
    block[0] = static_cast<std::uint8_t>(header);
    for (std::size_t k = 0; k < kBrrDataBytes; ++k) {
        unsigned high = static_cast<unsigned>(choice.nibbles[2 * k]) & 0xFu;
        unsigned low = static_cast<unsigned>(choice.nibbles[2 * k + 1]) & 0xFu;
        block[1 + k] = static_cast<std::uint8_t>((high << 4) | low);
    }
}

} // namespace

std::vector<std::uint8_t> encode_brr_full_search(std::span<const std::int16_t> samples,
                                                 const QualityOptions& options) {
    Layout layout = make_layout(samples, options);
    std::vector<std::uint8_t> out(layout.blocks * kBrrBlockSize);
    DspHistory history;
    for (std::size_t b = 0; b < layout.blocks; ++b) {
        BlockChoice best;
        for (unsigned filter = 0; filter < layout.filters(b); ++filter) {
            for (unsigned range = kFirstRange; range <= kLastRange; ++range)
                quantize_block(layout.block_input(b), history, filter, range, best.error, best);
        }
        store_block(layout, b, best, out);
        history = best.history;
    }
    return out;
}

std::vector<std::uint8_t> encode_brr_quality(std::span<const std::int16_t> samples,
                                             const QualityOptions& options) {
    return encode_brr_full_search(samples, options);
}

} // namespace formats
