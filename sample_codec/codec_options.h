// The options of blockthaw and blockpress. They stand before or after the paths; "--" ends
// them, so a path that is itself an option word is given as -- --report (or ./--report).
// A word that begins with "-" but is no option stays a path, with a warning.
#pragma once

#include "io/arguments.h"
#include "io/option_table.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/cli.h"

namespace sample_codec {

// The sample rates that --rate accepts, and that an input must have to be resampled.
constexpr std::uint32_t kMinSampleRate = 1000;
constexpr std::uint32_t kMaxSampleRate = 384000;

// The pitches that --pitch accepts: the DSP's 14-bit pitch register, 0x1000 = one decoded
// sample per output sample.
constexpr std::uint32_t kMinPitch = 1;
constexpr std::uint32_t kMaxPitch = 0x3FFF;
constexpr std::uint32_t kUnitPitch = 0x1000;

struct ThawOptions {
    bool dsp = false;                 // decode as the console's DSP does
    bool report = false;              // print what the file holds
    bool interpolate = false;         // and play it through the DSP's interpolation
    std::uint32_t pitch = kUnitPitch; // at this pitch
};

struct PressOptions {
    bool quality = false;              // encode for the console's decoding
    bool as_heard = false;             // encode for the console's interpolated output
    std::optional<std::uint32_t> rate; // resample to this rate first
    std::optional<std::size_t> loop;   // loop start, a sample index after resampling
    bool report = false;               // print the counts and the quality after encoding
};

enum class OptionStatus { ok, missing_value, bad_value };

template <class Options> struct ParsedOptions {
    Options options;
    io::SplitArguments split; // the paths, and what was given in which order
    OptionStatus status = OptionStatus::ok;
    std::string option; // the option whose value is missing or bad
    std::string value;  // the bad value
    bool quiet = false;
    io::InfoRequest info = io::InfoRequest::none; // --help or --version anywhere

    const std::vector<std::string>& paths() const { return split.paths; }
    // The message for a missing or bad option value; nothing when the options are good.
    std::optional<std::string> refusal() const {
        if (status == OptionStatus::missing_value)
            return "\nOption " + option + " needs a value!\n";
        if (status == OptionStatus::bad_value)
            return "\nInvalid value '" + value + "' for option " + option + "!\n";
        return std::nullopt;
    }
};

// { option [value] | path } with "--" ending the options
ParsedOptions<ThawOptions> parse_thaw_options(std::span<const std::string> args);
ParsedOptions<PressOptions> parse_press_options(std::span<const std::string> args);

// The options of each program, as --help, the manual page and the bash completion show them.
const io::ProgramDoc& thaw_doc();
const io::ProgramDoc& press_doc();

} // namespace sample_codec
