#pragma once
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/standard_output.h"
#include "sample_codec/codec_options.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>
namespace blockpress {
// Runs the program on its arguments (without the program name); returns the exit status.
// Reasons beyond the error message go to err.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err = io::discarded());
// The run without the report: its status, or the refusal that ends it, still to be printed.
io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The options, their settings, the texts the command line keeps and the run.
const io::Program& program();

// A sound file encoded in memory as a run with these options encodes it: the sample file in
// the length form, and the loop point in bytes when options.loop asks for a loop. `out` gets
// what the run would print on standard output (the truncation warning), `err` its remarks.
struct Pressed {
    std::vector<std::uint8_t> file;
    std::optional<std::uint16_t> loop;
};
io::Expected<Pressed> press(const std::string& input, const sample_codec::PressOptions& options,
                            std::ostream& out, std::ostream& err);
} // namespace blockpress
