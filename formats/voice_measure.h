// How close what the console's voice plays comes to what it should play: the measure of
// blockpress --report, taken where the sample is played, at its pitch and to its end.
#pragma once

#include "formats/brr_dsp_interpolate.h"
#include "formats/dsp_voice.h"

#include <cstdint>
#include <span>

namespace formats {

// The voice's outputs y against `wanted`, what it should play at the setting's pitch, one
// sample per output: y[m + d] against wanted[m] at the best delay d of -kMaxHeardDelay to
// kMaxHeardDelay, over wanted but its last kMaxHeardDelay samples, with no gain fitted.
// Before key-on and after the voice has fallen silent it plays silence: what it leaves
// unplayed of `wanted` counts in full. HeardMeasure::delay is d + kMaxHeardDelay; the wraps are
// counted over the outputs compared.
HeardMeasure measure_played(std::span<const std::int16_t> wanted,
                            std::span<const std::uint8_t> blocks, const VoiceSetting& setting);

} // namespace formats
