// The options of blockthaw and blockpress. They stand before or after the paths; "--" ends
// them, so a path that is itself an option word is given as -- --report (or ./--report).
// A word that begins with "-" but is no option stays a path, with a warning.
#pragma once

#include "encoder/press.h"
#include "formats/brr_dsp_interpolate.h"
#include "io/command_line.h"
#include "io/option_table.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sample_codec {

// The sample rates that --rate accepts: those the encoder resamples from and to.
using encoder::kMaxSampleRate;
using encoder::kMinSampleRate;

// The pitches that --pitch accepts: the DSP's 14-bit pitch register, 0x1000 = one decoded
// sample per output sample.
using formats::kMaxPitch;
using formats::kMinPitch;
constexpr std::uint32_t kUnitPitch = formats::kPitchUnit;

struct ThawOptions {
    bool dsp = false;                          // decode as the console's DSP does
    bool report = false;                       // print what the file holds
    bool interpolate = false;                  // and play it through the DSP's interpolation
    std::uint32_t pitch = kUnitPitch;          // at this pitch
    std::optional<std::uint32_t> loop;         // the loop block's byte offset (else the .loop file)
    std::optional<std::uint16_t> adsr;         // the ADSR word (else the .ADSR file)
    std::optional<std::uint8_t> gain;          // the GAIN byte
    std::optional<std::string> seconds;        // how long to play, as typed
    std::optional<std::string> key_off;        // when to key off, in seconds as typed
    bool loop_header = false;                  // the file's word is its loop point, not its length
    bool quiet = false;                        // --quiet: no progress messages (it prints none)
    bool pitch_given = false;                  // --pitch was given
    std::optional<std::string> note;           // --note: the pitch the player gives this note
    std::optional<std::string> reference_note; // the note at which the pitch word is the pitch
};

// The encoder's options, and what becomes of its output.
struct PressOptions : encoder::PressOptions {
    bool report = false;      // print the counts and the quality after encoding
    bool loop_header = false; // write the loop point where the length word goes
    bool quiet = false;       // --quiet: no progress messages (it prints none)
};

template <class Options> struct ParsedOptions {
    Options options;
    io::CommandLine line; // the paths, and what was given in which order
    bool quiet = false;   // --quiet: no progress messages (it prints none)

    const std::vector<std::string>& paths() const { return line.operands; }
};

// Options stand before or after the paths; a word that looks like an option but is none is a
// path, with a warning.
inline constexpr io::Grammar kCodecGrammar = {io::Operands::hyphen_kept, io::Repeats::later_wins};

// { option [value] | path } with "--" ending the options
ParsedOptions<ThawOptions> parse_thaw_options(std::span<const std::string> args);
ParsedOptions<PressOptions> parse_press_options(std::span<const std::string> args);

// The options of each program and the settings they give.
std::span<const io::OptionRow<ThawOptions>> thaw_rows();
std::span<const io::OptionRow<PressOptions>> press_rows();

// The options of each program, as --help, the manual page and the bash completion show them.
const io::ProgramDoc& thaw_doc();
const io::ProgramDoc& press_doc();

} // namespace sample_codec
