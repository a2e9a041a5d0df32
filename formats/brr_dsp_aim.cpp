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

namespace {

// Half the low-pass's length in taps, and its window's shape (a Kaiser window whose side
// lobes lie near -80 dB).
constexpr int kHalfTaps = 64;
constexpr double kKaiserBeta = 8.0;
// The cutoff, as a share of the band the pitch leaves: the window's transition band then
// ends near the fold.
constexpr double kPassShare = 0.92;

double bessel_i0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 32; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

std::vector<double> low_pass_taps(double cutoff) {
    std::vector<double> taps(2 * kHalfTaps + 1);
    double total = 0;
    for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
        double ratio = double(k) / kHalfTaps;
        double window =
            bessel_i0(kKaiserBeta * std::sqrt(1 - ratio * ratio)) / bessel_i0(kKaiserBeta);
        double sinc = k == 0 ? 1 : std::sin(M_PI * 2 * cutoff * k) / (M_PI * 2 * cutoff * k);
        taps[std::size_t(k + kHalfTaps)] = window * sinc;
        total += window * sinc;
    }
    for (double& tap : taps) tap /= total; // unit gain at 0 Hz
    return taps;
}

} // namespace

std::vector<std::int32_t> playable_band(std::span<const std::int32_t> samples,
                                        std::uint32_t pitch) {
    std::vector<std::int32_t> out(samples.begin(), samples.end());
    if (pitch <= kUnitPitch) return out;
    // Cycles per sample: half a cycle is the band of the decoded samples themselves.
    std::vector<double> taps = low_pass_taps(kPassShare * 0.5 * kUnitPitch / pitch);
    // Zeros on both sides stand for the silence around the samples. The taps are symmetric,
    // so each pair of samples as far before as after takes one product.
    constexpr std::size_t kHalf = kHalfTaps;
    std::vector<double> padded(samples.size() + 2 * kHalf, 0.0);
    std::copy(samples.begin(), samples.end(), padded.begin() + kHalf);
    const double* centre = taps.data() + kHalf;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double* x = padded.data() + n + kHalf;
        double sum = centre[0] * x[0];
        for (std::size_t k = 1; k <= kHalf; ++k) sum += centre[k] * (x[-std::ptrdiff_t(k)] + x[k]);
        out[n] = static_cast<std::int32_t>(std::clamp(std::lround(sum), -32768L, 32767L));
    }
    return out;
}

namespace {

// Where the pitch's outputs fall on decoded samples: output m is centred on sample
// 1 + m x pitch / 0x1000, so at a whole multiple r of 0x1000 on every r-th sample from 1, and
// at any other pitch between samples all along.
bool played_at(std::size_t n, std::uint32_t pitch) {
    if (pitch % kUnitPitch != 0) return true;
    std::size_t every = pitch / kUnitPitch;
    return n % every == 1 % every;
}

// How much of the band that folds back at the top pitch the stream carries where that pitch
// plays it, as a share between -q's (the band itself, 0) and what the interpolation gives
// back in full (1). On the bench corpus played at 0x0800, 0x1000 and 0x2000, aimed at
// 0x0800-0x2000: 0 left one clip below -q at 0x2000; -0.15 none, the means 31.26, 31.85 and
// 30.08 dB against -q's 28.02, 28.38 and 26.73 (0.3 gave 33.93 dB at 0x1000 but put 8 clips
// below -q at 0x2000).
constexpr double kSharedEmphasis = -0.15;

} // namespace

std::vector<std::int32_t> range_band(std::span<const std::int32_t> samples, std::uint32_t low,
                                     std::uint32_t high) {
    if (low >= high) return playable_band(samples, high);
    std::vector<std::int32_t> heard = playable_band(samples, high);
    std::vector<std::int32_t> top = playable_band(samples, low);
    if (high <= kUnitPitch) return top;
    // The folding band k = top - heard. Where the top pitch does not play a sample, k itself
    // is aimed at, as heard at 0x1000. Where it does, that output is also 0x1000's, and the
    // top pitch wants no k at all: the aim there is -q's, k through the interpolation,
    // (o k[n-1] + m k[n] + n k[n+1]) / 2048, moved a little further from k.
    auto kept = [&](std::size_t n) { return double(top[n]) - heard[n]; };
    std::vector<std::int32_t> out(samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n) {
        double before = n > 0 ? kept(n - 1) : 0;
        double after = n + 1 < samples.size() ? kept(n + 1) : 0;
        double filtered = (kOldest * before + kMiddle * kept(n) + kNewest * after) / kScale;
        double share = played_at(n, high) ? kSharedEmphasis : 1;
        double aimed = heard[n] + filtered + share * (kept(n) - filtered);
        out[n] = static_cast<std::int32_t>(std::clamp(std::lround(aimed), -32768L, 32767L));
    }
    return out;
}

} // namespace formats::dsp_aim
