// Encoders that aim at the chip's decoding, or at what its DSP plays of it: every candidate
// block is decoded with the chip's own arithmetic (clamp and 15-bit wrap included) while it
// is chosen, and measured by the aim (formats/brr_dsp_aim.h): against the input itself, or
// through the DSP's interpolation.
#include "formats/brr_quality.h"

#include "formats/brr_dsp.h"
#include "formats/brr_dsp_aim.h"
#include "formats/brr_dsp_core.h"
#include "formats/dsp_voice.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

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

// Whether the chip decodes a sum as the sum itself: inside the 15-bit values neither the
// clamp nor the wrap moves it, and outside them one of the two always does.
constexpr bool decodes_as_is(std::int32_t sum) {
    return sum >= dsp_core::kValueMin && sum <= dsp_core::kValueMax;
}

struct Quantized {
    int nibble;
    std::int32_t value;
    std::int64_t error;
};

// Every nibble tried: the answer where clamping or the wrap bends the straight line. The
// distance |input - 2 value| ranks the nibbles as its square does and fits 32 bits, and the
// loop has no branch to mispredict: the wraps make the nearest one hard to guess.
Quantized quantize_exhaustive(std::int32_t input, std::int32_t predicted, unsigned range) {
    std::int32_t step = std::int32_t{1} << (range - 1);
    std::array<std::int32_t, kNibbleMax - kNibbleMin + 1> distances;
    for (int n = kNibbleMin; n <= kNibbleMax; ++n)
        distances[n - kNibbleMin] = std::abs(input - 2 * clamp_and_wrap(n * step + predicted));
    int best = kNibbleMin;
    std::int32_t best_distance = distances[0];
    for (int n = kNibbleMin + 1; n <= kNibbleMax; ++n) {
        bool nearer = distances[n - kNibbleMin] < best_distance;
        best = nearer ? n : best;
        best_distance = nearer ? distances[n - kNibbleMin] : best_distance;
    }
    std::int32_t value = clamp_and_wrap(best * step + predicted);
    return {best, value, squared_error(input, value)};
}

// The nearest nibble's sum leaves the 15-bit values on one side: the chip would clamp it to 16
// bits and wrap it into the other half, as far from the input as a value can be. Unless the
// other end of the nibbles can wrap too (its values then land on the input's side), the
// nearest value is that of the last nibble whose sum stays inside: the input lies beyond
// it, so every value inside is farther, every wrapped one farther still. Its nibble is
// floor((kValueMax - p) / 2^(r-1)), or ceil((kValueMin - p) / 2^(r-1)) below.
Quantized quantize_at_rail(std::int32_t input, std::int32_t predicted, unsigned range,
                           std::int32_t sum) {
    std::int32_t step = std::int32_t{1} << (range - 1);
    int n = 0;
    if (sum > dsp_core::kValueMax) {
        if (predicted + kNibbleMin * step < dsp_core::kValueMin)
            return quantize_exhaustive(input, predicted, range);
        n = (dsp_core::kValueMax - predicted) >> (range - 1);
    } else {
        if (predicted + kNibbleMax * step > dsp_core::kValueMax)
            return quantize_exhaustive(input, predicted, range);
        n = -((predicted - dsp_core::kValueMin) >> (range - 1));
    }
    if (n < kNibbleMin || n > kNibbleMax) return quantize_exhaustive(input, predicted, range);
    std::int32_t value = n * step + predicted;
    return {n, value, squared_error(input, value)};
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
    if (!decodes_as_is(sum)) return quantize_at_rail(input, predicted, range, sum);
    return {n, sum, squared_error(input, sum)};
}

// A way through the blocks so far: where it ends (the chip's history and the error summed
// over every sample), the last block's filter, range and nibbles (sample i's four bits at
// bit 4i), and which trail of the block before it continues.
struct Trail {
    DspHistory history;
    std::int64_t error = 0;
    std::uint64_t nibbles = 0;
    std::uint8_t filter = 0;
    std::uint8_t range = 0;
    std::uint32_t parent = 0;
    DspHistory seam{}; // the history after the loop's first block, in a looping sample
};

constexpr unsigned kNibbleBits = 4;
constexpr std::uint64_t kNibbleMask = 0xF;

// The trail after sample i takes this nibble, decoding to value.
inline Trail extend(const Trail& trail, std::size_t i, int nibble, std::int32_t value,
                    std::int64_t error) {
    Trail next = trail;
    next.nibbles |= (static_cast<std::uint64_t>(nibble) & kNibbleMask) << (kNibbleBits * i);
    next.history = {value, trail.history.p1};
    next.error += error;
    return next;
}

constexpr unsigned nibble_of(std::uint64_t nibbles, std::size_t i) {
    return static_cast<unsigned>((nibbles >> (kNibbleBits * i)) & kNibbleMask);
}

using BlockInput = std::span<const std::int32_t, kBrrSamplesPerBlock>;

// The layout both encoders share: the input widened and padded to whole blocks, and which
// blocks must not predict (the first: no history). Without a loop the blocks searched run on
// in silence until the voice has played every sample; the end block comes after them.
// A loop is unrolled by one block: its first block L1 comes again after its last, with the
// end and loop flags, and the loop point names the block after L1. That block is then
// entered from L1 on the first pass and from L1's copy on every other, and the copy is
// searched so that it ends in the history L1 left: no block has to give up prediction for
// being entered from two places. The input runs on round the loop past the searched blocks,
// so that an aim that looks ahead sees what the voice plays next.
struct Layout {
    std::vector<std::int32_t> input;
    std::size_t blocks = 0; // searched
    std::optional<std::size_t> loop_block;
    std::optional<std::size_t> seam_block; // L1, whose history its copy must meet
    // Where the copy cannot come near enough (near full scale a value one off can wrap to
    // the other rail and every later pass plays apart), the loop point's block predicts
    // nothing instead, and the copy is searched as any block.
    bool loop_block_plain = false;

    BlockInput block_input(std::size_t b) const {
        return BlockInput(input.data() + b * kBrrSamplesPerBlock, kBrrSamplesPerBlock);
    }
    unsigned filters(std::size_t b) const {
        return b == 0 || (loop_block_plain && b == loop_block) ? 1 : kFilterCount;
    }
    bool closes_loop(std::size_t b) const {
        return seam_block && !loop_block_plain && b + 1 == blocks;
    }
};

// How far past the searched blocks the input runs on round a loop, for the aims that look
// ahead (the band-limiting filter and the pre-emphasis reach a few dozen samples).
constexpr std::size_t kLoopRunOnBlocks = 8;

// The padded input of a loop from `first` (a block boundary) to its end, then the loop's
// blocks again, round and round, for one block searched and kLoopRunOnBlocks more.
void unroll_loop(Layout& layout, std::size_t first) {
    std::size_t end = layout.input.size();
    std::size_t more = (1 + kLoopRunOnBlocks) * kBrrSamplesPerBlock;
    for (std::size_t i = 0; i < more; ++i)
        layout.input.push_back(layout.input[first + i % (end - first)]);
    layout.seam_block = first / kBrrSamplesPerBlock;
    layout.loop_block = *layout.seam_block + 1;
    layout.blocks += 1;
}

// Nothing when the loop start is no block boundary inside the samples.
std::optional<Layout> make_layout(std::span<const std::int16_t> samples,
                                  const QualityOptions& options) {
    Layout layout;
    layout.blocks = options.loop_start || samples.empty()
                        ? (samples.size() + kBrrSamplesPerBlock - 1) / kBrrSamplesPerBlock
                        : blocks_before_end(samples.size());
    if (options.loop_start) {
        std::size_t start = *options.loop_start;
        if (start % kBrrSamplesPerBlock != 0 || start >= samples.size()) return std::nullopt;
    }
    layout.input.assign(layout.blocks * kBrrSamplesPerBlock, 0);
    std::copy(samples.begin(), samples.end(), layout.input.begin());
    if (options.loop_start) unroll_loop(layout, *options.loop_start);
    return layout;
}

Encoded loop_start_off_block() {
    return {QualityStatus::loop_start_off_block, {}};
}

// The bytes of the blocks searched, and of the silent end block that follows them in a sample
// without a loop.
std::vector<std::uint8_t> block_bytes(const Layout& layout) {
    bool end_block = !layout.loop_block && layout.blocks > 0;
    std::vector<std::uint8_t> out((layout.blocks + (end_block ? 1 : 0)) * kBrrBlockSize);
    if (end_block) out[layout.blocks * kBrrBlockSize] = kBrrEndFlag;
    return out;
}

// Writes a chosen block; in a looping sample the last one carries the end and loop flags.
void store_block(const Layout& layout, std::size_t b, const Trail& choice,
                 std::vector<std::uint8_t>& out) {
    std::uint8_t* block = out.data() + b * kBrrBlockSize;
    unsigned header =
        (unsigned{choice.range} << kBrrRangeShift) | (unsigned{choice.filter} << kBrrFilterShift);
    if (b + 1 == layout.blocks && layout.loop_block) header |= kBrrEndFlag | kBrrLoopFlag;
    block[0] = static_cast<std::uint8_t>(header);
    for (std::size_t k = 0; k < kBrrDataBytes; ++k) {
        unsigned high = nibble_of(choice.nibbles, 2 * k);
        unsigned low = nibble_of(choice.nibbles, 2 * k + 1);
        block[1 + k] = static_cast<std::uint8_t>((high << kNibbleBits) | low);
    }
}

// The aim of the block that closes a loop: its last two values are aimed at the history the
// loop's first block left, so that the block after it decodes alike on every pass. A value
// off that history costs kSeamWeight times its squared distance: the difference runs on
// through the prediction of the blocks after it, over some tens of samples.
constexpr std::int64_t kSeamWeight = 32;

template <class Aim> struct SeamAim {
    // Trails alike in their prediction inputs may differ in the history they must meet.
    static constexpr bool kErrorFollowsHistory = true;
    const Aim& aim;
    std::size_t end; // one past the block's last sample
    DspHistory seam;

    std::int32_t wanted(std::size_t k) const { return k + 1 == end ? seam.p1 : seam.p2; }
    std::int32_t target(std::size_t k, const DspHistory& history) const {
        return k + 2 >= end ? 2 * wanted(k) : aim.target(k, history);
    }
    std::int64_t error(std::size_t k, const DspHistory& history, std::int32_t value) const {
        std::int64_t error = aim.error(k, history, value);
        if (error == dsp_aim::kRefused || k + 2 < end) return error;
        return error + kSeamWeight * squared_error(2 * wanted(k), value);
    }
};

// ---- The beam search --------------------------------------------------------------------

// Offers an item to the best `capacity` items held, items[0, size) in order of error. Two
// items that end in the same history have the same future, so only the better one is kept;
// of two alike in error the one offered first. Offering the candidates one by one leaves the
// same items as sorting them all and taking the best.
template <class Item>
[[gnu::always_inline]] inline void offer_in_order(Item* items, std::size_t& size,
                                                  std::size_t capacity, const Item& item) {
    if (size == capacity && item.error >= items[capacity - 1].error) return;
    std::size_t at = 0;
    while (at < size &&
           (items[at].history.p1 != item.history.p1 || items[at].history.p2 != item.history.p2))
        ++at;
    if (at < size && items[at].error <= item.error) return;
    if (at == size) at = size < capacity ? size++ : capacity - 1;
    for (; at > 0 && items[at - 1].error > item.error; --at) items[at] = items[at - 1];
    items[at] = item;
}

// The best few trails offered, in order of error.
template <std::size_t N> class Best {
  public:
    std::int64_t threshold() const { return size_ < N ? kNoError : items_[N - 1].error; }
    std::span<const Trail> items() const { return {items_.data(), size_}; }
    bool empty() const { return size_ == 0; }
    void offer(const Trail& trail) { offer_in_order(items_.data(), size_, N, trail); }

  private:
    std::array<Trail, N> items_{};
    std::size_t size_ = 0;
};

// One path through a block's values: the history it leaves, the error so far (the trail's
// before the block included) and its nibbles as in Trail.
struct Path {
    DspHistory history;
    std::int64_t error = 0;
    std::uint64_t nibbles = 0;
};

template <std::size_t N> struct Paths {
    std::array<Path, N> items{};
    std::size_t size = 0;
};

inline void add_path(const Path& from, std::size_t i, int nibble, std::int32_t value,
                     std::int64_t error, Path& out) {
    out.history = {value, from.history.p1};
    out.error = from.error + error;
    out.nibbles = from.nibbles | (static_cast<std::uint64_t>(nibble) & kNibbleMask)
                                     << (kNibbleBits * i);
}

// Where one sample of a block stands: its index in the whole input, the target its nibble
// rounds towards, the prediction and the range.
struct Slot {
    std::size_t k;
    std::int32_t target;
    std::int32_t predicted;
    unsigned range;
};

// A value whose interpolation would wrap is refused; the nibbles towards zero are tried in
// turn (a smaller value eases the sum), and the path ends if none will do. Rare: kept out of
// line, so that the common path below stays small enough to inline.
template <class Aim>
[[gnu::noinline]] Quantized settle(const Aim& aim, const Slot& slot, const DspHistory& history,
                                   Quantized q) {
    std::int32_t step = std::int32_t{1} << (slot.range - 1);
    int direction = q.value > 0 ? -1 : 1;
    for (int n = q.nibble + direction; n >= kNibbleMin && n <= kNibbleMax; n += direction) {
        std::int32_t value = clamp_and_wrap(n * step + slot.predicted);
        std::int64_t error = aim.error(slot.k, history, value);
        if (error != dsp_aim::kRefused) return {n, value, error};
    }
    return {q.nibble, q.value, dsp_aim::kRefused};
}

// The nearest nibble to the target, with the aim's error.
template <class Aim>
[[gnu::always_inline]] inline Quantized nearest(const Aim& aim, const Slot& slot,
                                                const DspHistory& history) {
    Quantized q = quantize(slot.target, slot.predicted, slot.range);
    q.error = aim.error(slot.k, history, q.value);
    return q.error == dsp_aim::kRefused ? settle(aim, slot, history, q) : q;
}

// The one path of the nearest nibbles, as search_values with a width of one.
template <class Aim, unsigned Filter>
Paths<1> nearest_values(const Aim& aim, std::size_t base, Path path, unsigned range,
                        std::int64_t limit) {
    for (std::size_t i = 0; i < kBrrSamplesPerBlock; ++i) {
        const DspHistory& h = path.history;
        Slot slot{base + i, aim.target(base + i, h), prediction(Filter, h.p1, h.p2), range};
        Quantized q = nearest(aim, slot, h);
        if (q.error == dsp_aim::kRefused) return {};
        add_path(path, i, q.nibble, q.value, q.error, path);
        if (path.error >= limit) return {};
    }
    return {{path}, 1};
}

// The nibble one step past the nearest, on the target's other side: kept when it stays within
// one step (2^range once doubled) of the target, never clamps or wraps and is not refused.
template <class Aim>
[[gnu::always_inline]] inline bool neighbour(const Aim& aim, const Slot& slot,
                                             const DspHistory& history, const Quantized& q,
                                             Quantized& out) {
    int other = 2 * q.value < slot.target ? q.nibble + 1 : q.nibble - 1;
    std::int32_t sum = other * (std::int32_t{1} << (slot.range - 1)) + slot.predicted;
    if (other < kNibbleMin || other > kNibbleMax || !decodes_as_is(sum) ||
        squared_error(slot.target, sum) > std::int64_t{1} << (2 * slot.range))
        return false;
    out = {other, sum, aim.error(slot.k, history, sum)};
    return out.error != dsp_aim::kRefused;
}

// Paths through one block's values under one filter and range: each path branches into the
// nearest nibble and its neighbour on the target's other side, and the W best survive each
// sample. Gives up (returns none) once the best path's error reaches `limit`.
template <class Aim, unsigned Filter, std::size_t W>
Paths<W> search_values(const Aim& aim, std::size_t base, const Path& start, unsigned range,
                       std::int64_t limit) {
    if constexpr (W == 1) return nearest_values<Aim, Filter>(aim, base, start, range, limit);
    Paths<W> paths;
    paths.items[0] = start;
    paths.size = 1;
    Paths<W> next;
    for (std::size_t i = 0; i < kBrrSamplesPerBlock; ++i) {
        next.size = 0;
        for (std::size_t k = 0; k < paths.size; ++k) {
            const Path& path = paths.items[k];
            const DspHistory& h = path.history;
            Slot slot{base + i, aim.target(base + i, h), prediction(Filter, h.p1, h.p2), range};
            Quantized q = nearest(aim, slot, h);
            if (q.error == dsp_aim::kRefused) continue;
            Path taken;
            add_path(path, i, q.nibble, q.value, q.error, taken);
            offer_in_order(next.items.data(), next.size, W, taken);
            Quantized other;
            if (neighbour(aim, slot, h, q, other)) {
                add_path(path, i, other.nibble, other.value, other.error, taken);
                offer_in_order(next.items.data(), next.size, W, taken);
            }
        }
        paths = next;
        if (paths.size == 0 || paths.items[0].error >= limit) return {};
    }
    return paths;
}

template <class Aim, std::size_t W>
using ValueSearch = Paths<W> (*)(const Aim&, std::size_t, const Path&, unsigned, std::int64_t);

template <class Aim, std::size_t W>
constexpr ValueSearch<Aim, W> kValueSearch[kFilterCount] = {
    &search_values<Aim, 0, W>, &search_values<Aim, 1, W>, &search_values<Aim, 2, W>,
    &search_values<Aim, 3, W>};

// A first guess at the range: the smallest whose nibbles span the block's residual when the
// filter predicts from the input itself (the chip's history for the first two samples). For
// filter 0 that is exactly the plain encoder's range, so the search always meets that
// encoder's block, rounded instead of truncated, and can only do better.
unsigned guess_range(BlockInput input, DspHistory history, unsigned filter) {
    std::uint32_t folded = 0;
    for (std::size_t i = 0; i < kBrrSamplesPerBlock; ++i) {
        std::int32_t half = input[i] >> 1;
        std::int32_t residual = half - prediction(filter, history.p1, history.p2);
        // r (for -r - 1 below zero) has as many significant bits as -2^k <= r < 2^k needs.
        folded |= static_cast<std::uint32_t>(residual < 0 ? -residual - 1 : residual);
        history = {half, history.p1};
    }
    // Nibbles reach -8 and 7 steps of 2^(range-1): -2^(range+2) <= residual < 2^(range+2).
    int range = static_cast<int>(std::bit_width(folded)) - 2;
    return static_cast<unsigned>(std::clamp(range, int(kFirstRange), int(kLastRange)));
}

// One block's search: the aim, the block's first sample and its input for guessing ranges.
template <class Aim> struct BlockSearch {
    const Aim& aim;
    std::size_t base;
    BlockInput input;
};

// Offers one range's paths, searched W wide, to a pool of B trails; returns the best total
// error reached, or kNoError.
template <std::size_t W, class Aim, std::size_t B>
std::int64_t offer_range(const BlockSearch<Aim>& block, const Trail& from, std::uint32_t parent,
                         unsigned filter, unsigned range, Best<B>& pool) {
    Paths<W> paths = kValueSearch<Aim, W>[filter](
        block.aim, block.base, {from.history, from.error, 0}, range, pool.threshold());
    for (std::size_t k = 0; k < paths.size; ++k) {
        const Path& path = paths.items[k];
        pool.offer({path.history, path.error, path.nibbles, static_cast<std::uint8_t>(filter),
                    static_cast<std::uint8_t>(range), parent, from.seam});
    }
    return paths.size == 0 ? kNoError : paths.items[0].error;
}

// The ranges of one filter from one trail. The nearest nibbles alone find the best range:
// the guess first, then outwards on each side for as long as the error falls (it is close
// to unimodal in the range), or every range from the best trail, as the simple search does.
// Only the best range is then searched wide.
template <std::size_t B, std::size_t W, class Aim>
void offer_filter(const BlockSearch<Aim>& block, const Trail& from, std::uint32_t parent,
                  unsigned filter, Best<B>& pool) {
    bool sweep = parent == 0;
    unsigned guess = guess_range(block.input, from.history, filter);
    std::int64_t at_guess = offer_range<1>(block, from, parent, filter, guess, pool);
    unsigned best_range = guess;
    std::int64_t best = at_guess;
    for (unsigned r = guess - 1; r >= kFirstRange; --r) {
        std::int64_t error = offer_range<1>(block, from, parent, filter, r, pool);
        if (error >= best && !sweep) break;
        if (error < best) {
            best = error;
            best_range = r;
        }
    }
    std::int64_t upward = at_guess;
    for (unsigned r = guess + 1; r <= kLastRange; ++r) {
        std::int64_t error = offer_range<1>(block, from, parent, filter, r, pool);
        if (error >= upward && !sweep) break;
        upward = error;
        if (error < best) {
            best = error;
            best_range = r;
        }
    }
    if (W > 1 && best != kNoError) offer_range<W>(block, from, parent, filter, best_range, pool);
}

// Filter 0 ignores the history and filter 1 reads only p1: where the error does not follow
// the history either, a trail whose prediction inputs match a better one's (the trails are
// in order of error) would give the same paths at a larger error.
template <class Aim>
bool predicts_anew(std::span<const Trail> trails, std::size_t at, unsigned filter) {
    if (Aim::kErrorFollowsHistory) return true;
    for (std::size_t k = 0; k < at; ++k) {
        if (filter == 0 || (filter == 1 && trails[k].history.p1 == trails[at].history.p1))
            return false;
    }
    return true;
}

// A search's blocks, with the error of its first pass and, for a loop, what its later
// passes cost besides.
struct Searched {
    std::vector<std::uint8_t> blocks;
    std::int64_t divergence = 0;
    std::int64_t error = 0;
};

// How far a looping sample's later passes decode from its first: the squared difference
// (in 16-bit samples) from the loop point on, entered from the closing block's history
// instead of the first block's, until the two histories meet again (from then on they
// decode alike).
std::int64_t seam_divergence(const Layout& layout, std::span<const std::uint8_t> blocks) {
    std::vector<std::int16_t> once = decode_brr_dsp(blocks.first(layout.blocks * kBrrBlockSize));
    if (once.size() != layout.blocks * kBrrSamplesPerBlock) return kNoError;
    auto history_at = [&](std::size_t end) {
        return DspHistory{once[end - 1] / 2, once[end - 2] / 2};
    };
    DspHistory again = history_at(once.size());
    std::int64_t divergence = 0;
    std::array<std::int16_t, kBrrSamplesPerBlock> decoded{};
    for (std::size_t b = *layout.loop_block; b < layout.blocks; ++b) {
        std::size_t base = b * kBrrSamplesPerBlock;
        DspHistory first = history_at(base);
        if (first.p1 == again.p1 && first.p2 == again.p2) break;
        decode_brr_block_dsp(std::span<const std::uint8_t, kBrrBlockSize>(
                                 blocks.data() + b * kBrrBlockSize, kBrrBlockSize),
                             again, decoded);
        for (std::size_t i = 0; i < kBrrSamplesPerBlock; ++i) {
            std::int64_t difference = std::int64_t{decoded[i]} - once[base + i];
            divergence += difference * difference;
        }
    }
    return divergence;
}

// A loop's later passes may cost at most what its first pass costs (the loop's share of the
// first pass's error, by length); where they would cost more, the search runs again with the
// loop point's block predicting nothing.
template <class Search>
std::vector<std::uint8_t> search_checking_loop(const Layout& layout, Search search) {
    Searched searched = search(layout);
    if (!layout.seam_block) return std::move(searched.blocks);
    std::int64_t divergence = seam_divergence(layout, searched.blocks);
    std::size_t samples = layout.blocks * kBrrSamplesPerBlock;
    std::size_t loop = samples - *layout.loop_block * kBrrSamplesPerBlock;
    if (divergence != kNoError &&
        static_cast<double>(divergence) * static_cast<double>(samples) <=
            static_cast<double>(searched.error) * static_cast<double>(loop))
        return std::move(searched.blocks);
    Layout plain = layout;
    plain.loop_block_plain = true;
    return std::move(search(plain).blocks);
}

// ---- The simple search ------------------------------------------------------------------

// Each nibble in turn the nearest one, from the trail's history. Gives up (returns false)
// once the error reaches `limit`, or where no value can be played without a wrap: the block
// cannot win then.
template <class Aim>
bool quantize_block(const Aim& aim, std::size_t base, Trail trial, std::int64_t limit, Trail& out) {
    for (std::size_t i = 0; i < kBrrSamplesPerBlock; ++i) {
        const DspHistory& h = trial.history;
        Slot slot{base + i, aim.target(base + i, h), prediction(trial.filter, h.p1, h.p2),
                  trial.range};
        Quantized q = nearest(aim, slot, h);
        if (q.error == dsp_aim::kRefused) return false;
        trial = extend(trial, i, q.nibble, q.value, q.error);
        if (trial.error >= limit) return false;
    }
    out = trial;
    return true;
}

// ---- The plain as-heard search ----------------------------------------------------------

// The paths kept through one block's values in the plain as-heard search.
constexpr std::size_t kPlainPaths = 4;

// One block under one filter and range, searched kPlainPaths wide; false once the best
// path's error reaches `limit`.
template <class Aim>
bool plain_block(const Aim& aim, std::size_t base, const Trail& from, unsigned filter,
                 unsigned range, std::int64_t limit, Trail& out) {
    Paths<kPlainPaths> paths = kValueSearch<Aim, kPlainPaths>[filter](
        aim, base, {from.history, from.error, 0}, range, limit);
    if (paths.size == 0) return false;
    const Path& best = paths.items[0];
    out = {best.history,
           best.error,
           best.nibbles,
           static_cast<std::uint8_t>(filter),
           static_cast<std::uint8_t>(range),
           0,
           from.seam};
    return true;
}

// Each block in turn, from the one trail the blocks before it chose: every filter and range.
template <class Aim> Searched plain_search(const Layout& layout, const Aim& aim) {
    std::vector<std::uint8_t> out = block_bytes(layout);
    Trail last;
    for (std::size_t b = 0; b < layout.blocks; ++b) {
        Trail best{{}, kNoError};
        SeamAim<Aim> closing{aim, (b + 1) * kBrrSamplesPerBlock, last.seam};
        for (unsigned filter = 0; filter < layout.filters(b); ++filter)
            for (unsigned range = kFirstRange; range <= kLastRange; ++range) {
                if (layout.closes_loop(b))
                    plain_block(closing, b * kBrrSamplesPerBlock, last, filter, range, best.error,
                                best);
                else
                    plain_block(aim, b * kBrrSamplesPerBlock, last, filter, range, best.error,
                                best);
            }
        store_block(layout, b, best, out);
        best.seam = b == layout.seam_block ? best.history : last.seam;
        last = best;
    }
    return {std::move(out), 0, last.error};
}

// What the as-heard search aims at: the input as the pitches asked for can play it.
std::vector<std::int32_t> aimed_band(const Layout& layout, const QualityOptions& options) {
    if (!options.top_pitch) return dsp_aim::playable_band(layout.input, options.pitch);
    return dsp_aim::range_band(layout.input, options.pitch, *options.top_pitch);
}

} // namespace

namespace {

// The simple search: each block the best of every filter and range from where the block
// before it ended.
Searched full_search(const Layout& layout, const dsp_aim::PlainAim& aim) {
    std::vector<std::uint8_t> out = block_bytes(layout);
    std::int64_t error = 0;
    Trail last;
    for (std::size_t b = 0; b < layout.blocks; ++b) {
        Trail best{{}, kNoError};
        for (unsigned filter = 0; filter < layout.filters(b); ++filter) {
            for (unsigned range = kFirstRange; range <= kLastRange; ++range) {
                Trail start{last.history,
                            0,
                            0,
                            static_cast<std::uint8_t>(filter),
                            static_cast<std::uint8_t>(range),
                            0,
                            last.seam};
                if (layout.closes_loop(b))
                    quantize_block(
                        SeamAim<dsp_aim::PlainAim>{aim, (b + 1) * kBrrSamplesPerBlock, last.seam},
                        b * kBrrSamplesPerBlock, start, best.error, best);
                else
                    quantize_block(aim, b * kBrrSamplesPerBlock, start, best.error, best);
            }
        }
        store_block(layout, b, best, out);
        if (b == layout.seam_block) best.seam = best.history;
        error += best.error;
        last = best;
    }
    return {std::move(out), 0, error};
}

} // namespace

Encoded encode_brr_full_search(std::span<const std::int16_t> samples,
                               const QualityOptions& options) {
    auto layout = make_layout(samples, options);
    if (!layout) return loop_start_off_block();
    dsp_aim::PlainAim aim{layout->input};
    auto search = [&](const Layout& l) { return full_search(l, aim); };
    return {QualityStatus::ok, search_checking_loop(*layout, search)};
}

namespace {

// The blocks of the way through that ends in trail `at` of the last block.
void store_trail(const Layout& layout, const std::vector<std::vector<Trail>>& levels,
                 std::uint32_t at, std::vector<std::uint8_t>& out) {
    for (std::size_t b = layout.blocks; b-- > 0;) {
        store_block(layout, b, levels[b][at], out);
        at = levels[b][at].parent;
    }
}

// Every trail of the block before, under every filter, offered to the pool of block b.
template <std::size_t B, std::size_t W, class Aim>
void search_block(const Layout& layout, const Aim& aim, std::size_t b,
                  std::span<const Trail> current, Best<B>& pool) {
    BlockSearch<Aim> block{aim, b * kBrrSamplesPerBlock, layout.block_input(b)};
    for (std::uint32_t parent = 0; parent < current.size(); ++parent) {
        for (unsigned filter = 0; filter < layout.filters(b); ++filter) {
            if (!predicts_anew<Aim>(current, parent, filter)) continue;
            offer_filter<B, W>(block, current[parent], parent, filter, pool);
        }
    }
}

// The block that closes a loop, each trail aimed at the history its own loop start left.
template <std::size_t B, std::size_t W, class Aim>
void close_loop(const Layout& layout, const Aim& aim, std::size_t b, std::span<const Trail> current,
                Best<B>& pool) {
    for (std::uint32_t parent = 0; parent < current.size(); ++parent) {
        SeamAim<Aim> closing{aim, (b + 1) * kBrrSamplesPerBlock, current[parent].seam};
        BlockSearch<SeamAim<Aim>> block{closing, b * kBrrSamplesPerBlock, layout.block_input(b)};
        for (unsigned filter = 0; filter < layout.filters(b); ++filter)
            offer_filter<B, W>(block, current[parent], parent, filter, pool);
    }
}

// The beam search with B trails kept from block to block and W paths through each block's
// values.
// `levels` holds the trails kept after each block: a second search of the same layout with
// the loop point's block plain differs from the first only from that block on, and resumes
// there.
template <std::size_t B, std::size_t W, class Aim>
Searched beam_search(const Layout& layout, const Aim& aim,
                     std::vector<std::vector<Trail>>& levels) {
    std::size_t from =
        levels.size() == layout.blocks && layout.loop_block_plain ? *layout.loop_block : 0;
    levels.resize(layout.blocks);
    std::vector<Trail> current = from == 0 ? std::vector<Trail>{Trail{}} : levels[from - 1];
    for (std::size_t b = from; b < layout.blocks; ++b) {
        Best<B> pool;
        if (layout.closes_loop(b))
            close_loop<B, W>(layout, aim, b, current, pool);
        else
            search_block<B, W>(layout, aim, b, current, pool);
        current.assign(pool.items().begin(), pool.items().end());
        if (b == layout.seam_block)
            for (Trail& trail : current) trail.seam = trail.history;
        levels[b] = current;
    }
    std::vector<std::uint8_t> out = block_bytes(layout);
    if (levels.empty()) return {std::move(out), 0, 0};
    if (!layout.seam_block) {
        store_trail(layout, levels, 0, out);
        return {std::move(out), 0, levels.back()[0].error};
    }
    // The closing block meets its history only nearly: of the trails that end the search,
    // the one whose later passes cost least besides the first.
    Searched best{{}, kNoError, 0};
    std::uint32_t chosen = 0;
    for (std::uint32_t at = 0; at < levels.back().size(); ++at) {
        store_trail(layout, levels, at, out);
        std::int64_t divergence = seam_divergence(layout, out);
        if (divergence == kNoError) continue;
        std::int64_t error = levels.back()[at].error;
        if (best.divergence != kNoError && error + divergence >= best.error + best.divergence)
            continue;
        best.divergence = divergence;
        best.error = error;
        chosen = at;
    }
    store_trail(layout, levels, chosen, out);
    best.blocks = std::move(out);
    return best;
}

// The search against the input itself.
template <std::size_t B, std::size_t W>
Encoded plain_beam_search(std::span<const std::int16_t> samples, const QualityOptions& options) {
    auto layout = make_layout(samples, options);
    if (!layout) return loop_start_off_block();
    dsp_aim::PlainAim aim{layout->input};
    std::vector<std::vector<Trail>> levels;
    auto search = [&](const Layout& l) { return beam_search<B, W>(l, aim, levels); };
    return {QualityStatus::ok, search_checking_loop(*layout, search)};
}

using BeamSearch = Encoded (*)(std::span<const std::int16_t>, const QualityOptions&);

// Every width that encode_brr_beam offers, with its instance of the search.
constexpr std::pair<BeamWidths, BeamSearch> kBeamSearches[] = {
    {{1, 1}, &plain_beam_search<1, 1>},   {{4, 1}, &plain_beam_search<4, 1>},
    {{4, 2}, &plain_beam_search<4, 2>},   {{8, 2}, &plain_beam_search<8, 2>},
    {{8, 4}, &plain_beam_search<8, 4>},   {{16, 2}, &plain_beam_search<16, 2>},
    {{16, 8}, &plain_beam_search<16, 8>}, {{32, 32}, &plain_beam_search<32, 32>},
};

} // namespace

Encoded encode_brr_quality(std::span<const std::int16_t> samples, const QualityOptions& options) {
    return plain_beam_search<kQualityWidths.blocks, kQualityWidths.values>(samples, options);
}

std::span<const BeamWidths> beam_widths_offered() {
    static constexpr auto kOffered = [] {
        std::array<BeamWidths, std::size(kBeamSearches)> widths{};
        for (std::size_t k = 0; k < widths.size(); ++k) widths[k] = kBeamSearches[k].first;
        return widths;
    }();
    return kOffered;
}

Encoded encode_brr_beam(std::span<const std::int16_t> samples, BeamWidths widths,
                        const QualityOptions& options) {
    for (const auto& [offered, search] : kBeamSearches) {
        if (offered.blocks == widths.blocks && offered.values == widths.values)
            return search(samples, options);
    }
    return {QualityStatus::widths_not_offered, {}};
}

Encoded encode_brr_as_heard(std::span<const std::int16_t> samples, const QualityOptions& options) {
    auto layout = make_layout(samples, options);
    if (!layout) return loop_start_off_block();
    dsp_aim::HeardTargets targets = dsp_aim::heard_targets(aimed_band(*layout, options));
    // The ranges are guessed from the pre-emphasised stream, which is what gets encoded.
    layout->input = targets.emphasised;
    std::vector<std::vector<Trail>> levels;
    auto search = [&](const Layout& l) {
        return beam_search<kAsHeardWidths.blocks, kAsHeardWidths.values>(l, targets.aim(), levels);
    };
    return {QualityStatus::ok, search_checking_loop(*layout, search)};
}

Encoded encode_brr_as_heard_plain(std::span<const std::int16_t> samples,
                                  const QualityOptions& options) {
    auto layout = make_layout(samples, options);
    if (!layout) return loop_start_off_block();
    dsp_aim::HeardTargets targets = dsp_aim::heard_targets(aimed_band(*layout, options));
    auto search = [&](const Layout& l) { return plain_search(l, targets.aim()); };
    return {QualityStatus::ok, search_checking_loop(*layout, search)};
}

} // namespace formats
