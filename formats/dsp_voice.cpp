/*
 * Turns BRR blocks into output samples one step at a time. The constructor finds the sample's end
 * and decodes up to three groups into the window; each step then interpolates at position_,
 * applies the envelope, and decodes another group once the position has passed four samples. The
 * voice falls silent as soon as the decoder stands in an ending block, so next and fill test
 * silent_ before they call step.
 */
#include "formats/dsp_voice.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_core.h"
#include "formats/brr_dsp_interpolate.h"

#include <algorithm>

namespace formats {

namespace {

constexpr unsigned kGroupSize = 4; // the decoder's step: four samples, two bytes
constexpr unsigned kGroupsPerBlock = 4;
constexpr std::size_t kWindowSize = 12;
constexpr std::uint32_t kDecodeAt = 0x4000; // the position that asks for the next group
// During key-on the decoder fills the window with three groups before the first output.
constexpr unsigned kGroupsBeforeStart = 3;

bool has_end(std::uint8_t header) {
    return (header & kBrrEndFlag) != 0;
}
bool has_loop(std::uint8_t header) {
    return (header & kBrrLoopFlag) != 0;
}

} // namespace

// The span is kept, not copied, so the blocks must outlive the voice.
DspVoice::DspVoice(std::span<const std::uint8_t> blocks, const VoiceSetting& setting)
    : data_(blocks), pitch_(setting.pitch), key_off_(setting.key_off), envelope_(setting.envelope),
      enveloped_(setting.envelope.kind != EnvelopeSetting::Kind::none) {
    std::size_t limit = std::min(blocks.size() / kBrrBlockSize, kBrrMaxDecodedBlocks);
    while (blocks_ < limit && !has_end(blocks[blocks_ * kBrrBlockSize])) ++blocks_;
    if (blocks_ < limit) {
        loops_ = has_loop(blocks[blocks_ * kBrrBlockSize]);
        ++blocks_;
    }
    loop_block_ = setting.loop_block;
    // An empty sample, or one whose first block ends it, decodes nothing and starts silent.
    for (unsigned g = 0; g < kGroupsBeforeStart && !ends_here(); ++g) decode_group();
    silent_ = ends_here();
}

// The decoder stands in a block that ends the sample, or past the last one.
bool DspVoice::ends_here() const {
    if (block_ >= blocks_) return true;
    std::uint8_t header = data_[block_ * kBrrBlockSize];
    return has_end(header) && !has_loop(header);
}

// Callers check ends_here() first, which keeps block_ below blocks_.
void DspVoice::decode_group() {
    const std::uint8_t* block = data_.data() + block_ * kBrrBlockSize;
    BrrHeader header = parse_brr_header(block[0]);
    std::copy(window_ + kGroupSize, window_ + kWindowSize, window_);
    for (unsigned k = 0; k < kGroupSize; ++k) {
        std::uint8_t byte = block[1 + group_ * 2 + k / 2];
        unsigned nibble = k % 2 == 0 ? byte >> 4 : byte & 0xFu;
        DspHistory history{p1_, p2_};
        // The XOR and subtraction extend the nibble's sign: 0xF gives 7 - 8 = -1, and 0x8 gives
        // -8.
        std::int32_t value = decode_dsp_sample(static_cast<int>(nibble ^ 8u) - 8, header.range,
                                               header.filter, history);
        p2_ = p1_;
        p1_ = value;
        window_[kWindowSize - kGroupSize + k] = dsp_core::output_sample(value);
    }
    if (++group_ < kGroupsPerBlock) return;
    group_ = 0;
    // A loop block at or past blocks_ makes ends_here() true, so such a voice ends instead of
    // looping. p1_ and p2_ carry over the jump.
    block_ = has_end(block[0]) ? loop_block_ : block_ + 1;
}

std::int16_t DspVoice::interpolate() {
    std::uint32_t first = position_ >> kPitchIndexShift;
    auto taps = gaussian_taps((position_ >> kPitchFractionShift) & kPitchFractionMask);
    InterpolatedSample out = interpolate_sample(taps, window_[first], window_[first + 1],
                                                window_[first + 2], window_[first + 3]);
    wraps_ += out.wrapped ? 1 : 0;
    return out.value;
}

std::optional<std::int16_t> DspVoice::next() {
    if (silent_) return std::nullopt;
    return step();
}

std::size_t DspVoice::fill(std::span<std::int16_t> out) {
    std::size_t k = 0;
    while (k < out.size() && !silent_) out[k++] = step();
    return k;
}

std::int16_t DspVoice::step() {
    // A key-off at 3 or 4 first acts at m = 5, the first odd m with m - 1 at or above it.
    std::uint64_t m = sample_++;
    // The key-off is read on even samples; the read that sees it takes a release step at once.
    if (key_off_ && m >= 1 && (m - 1) % 2 == 0 && m - 1 >= *key_off_) envelope_.release();
    if (enveloped_) envelope_.step(m);
    std::int16_t out = interpolate();
    if (enveloped_) {
        out = envelope_.apply(out);
        if (envelope_.released() && envelope_.level() == 0) silent_ = true;
    }
    // Tested after the output is made, so this sample is still returned, and before decode_group,
    // which needs a block to read.
    if (ends_here()) silent_ = true;
    if (!silent_ && position_ >= kDecodeAt) decode_group();
    // The window has moved on four samples, so 0x4800 becomes 0x800 before the pitch is added.
    position_ = (position_ & (kDecodeAt - 1)) + pitch_;
    return out;
}

} // namespace formats
