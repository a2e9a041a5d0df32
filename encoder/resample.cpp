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

std::optional<std::vector<std::int16_t>> resample(std::span<const std::int16_t> in,
                                                  std::uint32_t from_rate, std::uint32_t to_rate) {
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

std::size_t resample_input_needed(std::size_t wanted, std::uint32_t from_rate,
                                  std::uint32_t to_rate) {
    // ceil((wanted + reach) x from / to) input samples, plus the reach at the input's rate
    std::uint64_t scaled = (std::uint64_t(wanted) + kFilterReach) * from_rate;
    return static_cast<std::size_t>((scaled + to_rate - 1) / to_rate + kFilterReach);
}

} // namespace encoder
