#include "formats/brr_dsp_aim.h"

#include <algorithm>
#include <cmath>

namespace formats::dsp_aim {

namespace {

constexpr double kOldest = kUnitPitchTaps.oldest; // o = 370
constexpr double kMiddle = kUnitPitchTaps.older;  // m = 1305
constexpr double kNewest = kUnitPitchTaps.newer;  // n = 374
constexpr double kScale = 1 << kGaussianShift;    // 2048
// The samples past the end that the look-ahead reads.
constexpr std::size_t kLookahead = 2;

// The stream e whose interpolation is x exactly: o e[k-1] + m e[k] + n e[k+1] = 2048 x[k],
// with e = 0 outside. The system is tridiagonal and diagonally dominant (m > o + n), so
// eliminating forwards and substituting back is stable.
std::vector<double> emphasise(std::span<const std::int32_t> x) {
    std::size_t count = x.size();
    std::vector<double> upper(count);
    std::vector<double> e(count);
    double previous_upper = 0;
    double previous = 0;
    for (std::size_t k = 0; k < count; ++k) {
        double pivot = kMiddle - kOldest * previous_upper;
        upper[k] = kNewest / pivot;
        e[k] = (kScale * x[k] - kOldest * previous) / pivot;
        previous_upper = upper[k];
        previous = e[k];
    }
    for (std::size_t k = count; k-- > 1;) e[k - 1] -= upper[k - 1] * e[k];
    for (double& value : e) value = std::clamp(value, -32768.0, 32767.0);
    return e;
}

std::int64_t fixed(double value) {
    return std::llround(std::ldexp(value, HeardAim::kFractionBits));
}

} // namespace

HeardAim HeardTargets::aim() const {
    // The squared errors of h[k-1], h[k], h[k+1] weigh s[k] by n, m and o.
    constexpr double kNorm = kNewest * kNewest + kMiddle * kMiddle + kOldest * kOldest;
    return {input, lookahead, fixed(kNewest * kOldest / kNorm),
            fixed((kNewest * kMiddle + kMiddle * kOldest) / kNorm)};
}

HeardTargets heard_targets(std::span<const std::int32_t> padded) {
    HeardTargets targets;
    std::size_t count = padded.size();
    targets.input.assign(padded.begin(), padded.end());
    targets.input.resize(count + kLookahead, 0);
    std::vector<double> e = emphasise(padded);
    e.resize(count + kLookahead, 0);
    const auto& x = targets.input;
    constexpr double kNorm = kNewest * kNewest + kMiddle * kMiddle + kOldest * kOldest;
    // At k = 0 there is no h[-1] to weigh.
    constexpr double kFirstNorm = kMiddle * kMiddle + kOldest * kOldest;
    targets.lookahead.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        double centred = kMiddle * (kScale * x[k] - kNewest * e[k + 1]);
        double later = kOldest * (kScale * x[k + 1] - kMiddle * e[k + 1] - kNewest * e[k + 2]);
        double earlier = k > 0 ? kNewest * kScale * x[k - 1] : 0;
        targets.lookahead[k] = fixed((earlier + centred + later) / (k > 0 ? kNorm : kFirstNorm));
    }
    targets.emphasised.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        targets.emphasised[k] = static_cast<std::int32_t>(std::lround(e[k]));
    return targets;
}

} // namespace formats::dsp_aim
