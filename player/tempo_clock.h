// Units (192 to a whole note) into output samples, through the tempo map. Within a tempo
// the sample of a time is worked out from the tempo's start, never summed note by note, so a
// long song does not drift: at t X (X * num / den quarter notes a minute) a quarter note is
// 32000 * 60 * den / (X * num) samples, and a unit 40000 * den / (X * num).
#pragma once

#include <cstdint>

namespace player {

inline constexpr std::int64_t kSamplesPerUnitMinute = 40000; // 32000 * 60 / 48 units

class TempoClock {
  public:
    TempoClock(int tempo, int num, int den) : num_(num), den_(den), tempo_(tempo) {}

    // The output sample at units u (u no earlier than the last tempo change).
    std::int64_t sample(std::int64_t u) const { return base_ + scaled(u) / divisor(); }

    // From units u on, t tempo (0 is no tempo and changes nothing).
    void set_tempo(std::int64_t u, int tempo) {
        if (tempo <= 0 || tempo == tempo_) return;
        std::int64_t n = scaled(u), old = divisor();
        base_ += n / old;
        tempo_ = tempo;
        // The part of a sample left over, kept over the new divisor: rest / old = r / new.
        base_rest_ = n % old * divisor() / old;
        base_units_ = u;
    }
    int tempo() const { return tempo_; }

  private:
    // (u - base_units) * 40000 * den, plus the fraction carried, over divisor().
    std::int64_t scaled(std::int64_t u) const {
        return base_rest_ + (u - base_units_) * kSamplesPerUnitMinute * den_;
    }
    std::int64_t divisor() const { return std::int64_t{tempo_} * num_; }

    int num_, den_;
    int tempo_;
    std::int64_t base_ = 0;      // whole samples at base_units_
    std::int64_t base_rest_ = 0; // and the fraction over divisor()
    std::int64_t base_units_ = 0;
};

} // namespace player
