/*
 * Works out one level per voice sample. The ADSR or GAIN helper proposes a value and a rate, then
 * step applies mode changes and limits and writes the value back when the shared counter lets that
 * rate fire. Release and held settings skip this and set the level directly. Each step starts from
 * the state the last one left, so samples must come in order.
 */
#include "formats/dsp_envelope.h"

#include <array>

namespace formats {

namespace {

// Samples between a rate's steps; rate 0 never steps.
constexpr std::array<std::uint32_t, 32> kRatePeriods = {
    0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64, 48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1};
// Every nonzero period divides this, so steps stay evenly spaced when the counter wraps.
constexpr std::uint32_t kCounterRange = 30720;
// The shared counter counts down one a sample; at voice sample 0's step it stands here. A
// real console's phase is arbitrary; this is the one an accurate emulation shows after a
// key-on from a snapshot.
constexpr std::uint32_t kCounterAtFirstStep = 2025;

constexpr std::uint32_t rate_offset(unsigned rate) {
    if (rate >= 30) return 0;
    constexpr std::array<std::uint32_t, 3> kOffsets = {536, 0, 1040};
    return kOffsets[rate % 3];
}

constexpr std::int32_t kAttackStep = 0x20, kFastAttackStep = 0x400, kReleaseStep = 8;
constexpr std::int32_t kBentKnee = 0x600, kBentStep = 8;
constexpr unsigned kFastestRate = 31;

// At 0x7FF this takes 1 and then 7, giving 0x7F7. At 0 the shift makes it -1 - (-1) = 0, so a
// decaying level rests at 0.
constexpr std::int32_t exponential_decrease(std::int32_t env) {
    env -= 1;
    return env - (env >> 8);
}

} // namespace

bool envelope_rate_fires(unsigned rate, std::uint32_t counter) {
    std::uint32_t period = kRatePeriods[rate & 31];
    return period != 0 && (counter + rate_offset(rate)) % period == 0;
}

DspEnvelope::Worked DspEnvelope::work_out_adsr() const {
    unsigned adsr1 = setting_.adsr & 0xFF, adsr2 = setting_.adsr >> 8;
    if (mode_ == Mode::attack) {
        unsigned rate = (adsr1 & 0x0F) * 2 + 1;
        return {level_ + (rate < kFastestRate ? kAttackStep : kFastAttackStep), rate};
    }
    unsigned rate = mode_ == Mode::decay ? ((adsr1 >> 3) & 0x0E) + 0x10 : adsr2 & 0x1F;
    return {exponential_decrease(level_), rate};
}

DspEnvelope::Worked DspEnvelope::work_out_gain() const {
    unsigned gain = setting_.gain, mode = gain >> 5, rate = gain & 0x1F;
    if (mode < 4) return {std::int32_t(gain) * 16, kFastestRate}; // direct
    if (mode == 4) return {level_ - kAttackStep, rate};
    if (mode == 5) return {exponential_decrease(level_), rate};
    std::int32_t step = mode == 7 && hidden_ >= kBentKnee ? kBentStep : kAttackStep;
    return {level_ + step, rate};
}

void DspEnvelope::step(std::uint64_t m) {
    if (mode_ == Mode::release) {
        level_ = level_ > kReleaseStep ? level_ - kReleaseStep : 0;
        return;
    }
    if (setting_.kind == EnvelopeSetting::Kind::held) {
        level_ = kEnvelopeMax;
        return;
    }
    bool adsr = setting_.kind == EnvelopeSetting::Kind::adsr;
    Worked next = adsr ? work_out_adsr() : work_out_gain();
    unsigned sustain_level = (adsr ? setting_.adsr >> 8 : setting_.gain) >> 5;
    // Mode changes follow the worked-out value even when the rate doesn't fire, so decay or
    // sustain can begin while level_ stands still.
    if (mode_ == Mode::decay && (next.value >> 8) == std::int32_t(sustain_level))
        mode_ = Mode::sustain;
    // Stored before the limits are applied; bent GAIN compares it with 0x600 on the next sample.
    hidden_ = next.value;
    if (next.value < 0 || next.value > kEnvelopeMax) {
        next.value = next.value < 0 ? 0 : kEnvelopeMax;
        if (mode_ == Mode::attack) mode_ = Mode::decay;
    }
    // m = 0 gives 2025, m = 2025 gives 0 and m = 2026 wraps to 30719.
    auto counter = static_cast<std::uint32_t>(
        (kCounterAtFirstStep + kCounterRange - m % kCounterRange) % kCounterRange);
    if (envelope_rate_fires(next.rate, counter)) level_ = next.value;
}

} // namespace formats
