// A voice's envelope as the console's DSP runs it: ADSR or GAIN, 11 bits (0..0x7FF), one step
// per 32 kHz sample, the steps paced by one rate counter that all voices share.
#pragma once

#include <cstdint>

namespace formats {

constexpr std::int32_t kEnvelopeMax = 0x7FF;
constexpr unsigned kEnvelopeShift = 11;

// What the voice's registers say: an ADSR word as the game stores it (low byte ADSR1 with
// its enable bit 7, high byte ADSR2), or a GAIN byte, used while ADSR1's bit 7 is clear.
// `held` is an ADSR word with bit 7 clear and no GAIN given: the voice plays at full level
// until a key-off releases it.
struct EnvelopeSetting {
    enum class Kind { none, adsr, gain, held };
    Kind kind = Kind::none;
    std::uint16_t adsr = 0;
    std::uint8_t gain = 0;
};

class DspEnvelope {
  public:
    explicit DspEnvelope(EnvelopeSetting setting) : setting_(setting) {}
    // The step that gives the level of voice sample m (m = 0, 1, ... in order).
    void step(std::uint64_t m);
    // From now on every step releases: -8 a sample down to 0.
    void release() { mode_ = Mode::release; }
    bool released() const { return mode_ == Mode::release; }
    std::int32_t level() const { return level_; }
    // A voice sample after the envelope: (sample x level) >> 11, low bit cleared.
    std::int16_t apply(std::int16_t sample) const {
        return static_cast<std::int16_t>(((sample * level_) >> kEnvelopeShift) & ~1);
    }

  private:
    enum class Mode { attack, decay, sustain, release };
    struct Worked {
        std::int32_t value;
        unsigned rate;
    };
    Worked work_out_adsr() const;
    Worked work_out_gain() const;

    EnvelopeSetting setting_;
    Mode mode_ = Mode::attack;
    std::int32_t level_ = 0;
    std::int32_t hidden_ = 0; // the last worked-out value, written back or not
};

// Whether rate r (0..31) fires at this value of the shared counter.
bool envelope_rate_fires(unsigned rate, std::uint32_t counter);

} // namespace formats
