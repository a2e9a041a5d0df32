#include "encoder/resample.h"

#include "encoder/shared_library.h"

#include <soxr.h>

#include <cmath>

namespace encoder {

namespace {

// More than the very high quality filter's half length, counted at the lower of the two rates
// (the filter's length is set by the narrower band).
constexpr std::uint64_t kFilterReach = 1024;

// The functions of libsoxr that one conversion takes, loaded for the run that resamples.
struct Soxr {
    SharedLibrary library{kSoxrSoname};
    decltype(&soxr_io_spec) io_spec = nullptr;
    decltype(&soxr_quality_spec) quality_spec = nullptr;
    decltype(&soxr_oneshot) oneshot = nullptr;

    Soxr() {
        library.bind(io_spec, "soxr_io_spec");
        library.bind(quality_spec, "soxr_quality_spec");
        library.bind(oneshot, "soxr_oneshot");
    }
};

} // namespace

std::optional<std::string> resampler_missing() {
    Soxr soxr;
    if (soxr.library) return std::nullopt;
    return soxr.library.error();
}

namespace {

// The conversion itself, at any ratio of two rates.
std::optional<std::vector<std::int16_t>> convert(std::span<const std::int16_t> in, double from_rate,
                                                 double to_rate) {
    if (in.empty()) return std::vector<std::int16_t>{};
    Soxr soxr;
    if (!soxr.library) return std::nullopt;
    // The library writes round(size x ratio) samples; one more slot leaves room either way.
    auto capacity = static_cast<std::size_t>(
        std::ceil(static_cast<double>(in.size()) * to_rate / from_rate) + 1);
    std::vector<std::int16_t> out(capacity);
    soxr_io_spec_t io = soxr.io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr.quality_spec(SOXR_VHQ, 0);
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_error_t error = soxr.oneshot(from_rate, to_rate, 1, in.data(), in.size(), &used,
                                      out.data(), out.size(), &made, &io, &quality, nullptr);
    if (error != nullptr) return std::nullopt;
    out.resize(made);
    return out;
}

} // namespace

std::optional<std::vector<std::int16_t>> resample(std::span<const std::int16_t> in,
                                                  std::uint32_t from_rate, std::uint32_t to_rate) {
    return convert(in, from_rate, to_rate);
}

std::optional<WholeLoop> resample_loop(std::span<const std::int16_t> in, std::size_t loop_start,
                                       std::size_t loop_length) {
    WholeLoop whole;
    std::size_t length = in.size() - loop_start;
    whole.loop_length = loop_length;
    whole.ratio = double(whole.loop_length) / double(length);
    // The loop goes round often enough that one turn of it lies a filter's reach from both
    // ends of what is resampled: that turn is what a loop that never ends sounds like.
    std::size_t reach_turns = (kFilterReach + length - 1) / length;
    std::vector<std::int16_t> round(in.begin(), in.end());
    for (std::size_t turn = 0; turn < 2 * reach_turns + 1; ++turn)
        round.insert(round.end(), in.begin() + std::ptrdiff_t(loop_start), in.end());
    auto out = convert(round, double(length), double(whole.loop_length));
    if (!out) return std::nullopt;
    whole.loop_start = static_cast<std::size_t>(std::lround(double(loop_start) * whole.ratio));
    std::size_t turn_at = whole.loop_start + reach_turns * whole.loop_length;
    if (out->size() < turn_at + whole.loop_length) return std::nullopt;
    whole.samples.assign(out->begin(), out->begin() + std::ptrdiff_t(whole.loop_start));
    whole.samples.insert(whole.samples.end(), out->begin() + std::ptrdiff_t(turn_at),
                         out->begin() + std::ptrdiff_t(turn_at + whole.loop_length));
    return whole;
}

std::size_t resample_input_needed(std::size_t wanted, std::uint32_t from_rate,
                                  std::uint32_t to_rate) {
    // ceil((wanted + reach) x from / to) input samples, plus the reach at the input's rate
    std::uint64_t scaled = (std::uint64_t(wanted) + kFilterReach) * from_rate;
    return static_cast<std::size_t>((scaled + to_rate - 1) / to_rate + kFilterReach);
}

} // namespace encoder
