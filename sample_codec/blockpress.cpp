// blockpress: the encoder's command line, its output files and its report, over encoder::press.
#include "sample_codec/blockpress.h"

#include "encoder/press.h"
#include "encoder/resample.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_form.h"
#include "formats/bytes.h"
#include "formats/dsp_voice.h"
#include "formats/game_layout.h"
#include "formats/voice_measure.h"
#include "io/cli.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/output_file.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/text_format.h"
#include "sample_codec/codec_options.h"
#include "sample_codec/codec_report.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace blockpress {

namespace {

// Kept text (io/text_format.h): without an input, also without any argument.
constexpr std::string_view kUsage = "Usage: blockpress <input file> [output file]";

// One run: the options, the two paths, and the encoded sample.
class Run {
  public:
    Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    io::Outcome main(const sample_codec::PressOptions& given, const io::CommandLine& line);

  private:
    std::optional<io::Outcome> take_command_line(const sample_codec::PressOptions& given,
                                                 const io::CommandLine& line);
    io::Expected<void> write_output(const encoder::Pressed& pressed);
    io::Expected<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);
    void print_results(const encoder::Pressed& pressed);
    std::vector<std::uint32_t> pitches_aimed_at() const;
    std::string heard_report(std::uint32_t pitch, const encoder::Pressed& pressed) const;

    std::ostream& out_;
    std::ostream& err_;
    sample_codec::PressOptions options;
    std::string input_path;
    std::string output_path;
    bool output_given = false; // or the default beside the input
};

// "Unable to open output file 'PATH'!" and the like, with the system's reason.
io::Refusal fail(const char* text, const std::string& path, int error) {
    return io::refusal(io::Cause::unwritable, text + path + "'!\n", path, error);
}

// [options] input [output]
// Returns the exit status when the run ends here, nothing when it goes on.
std::optional<io::Outcome> Run::take_command_line(const sample_codec::PressOptions& given,
                                                  const io::CommandLine& line) {
    options = given;
    const std::vector<std::string>& paths = line.operands;
    if (paths.empty()) {
        out_ << kUsage;
        return io::kSuccess;
    }
    io::warn_about_command_line(err_, sample_codec::press_doc(), line, 2);
    input_path = paths[0];
    output_given = paths.size() > 1;
    output_path = output_given ? paths[1] : input_path + ".brr";
    return std::nullopt;
}

// The output, and with --loop the loop word beside it in the form romsifter dumps and
// samplewright reads, so that the loop point travels with the sample.
io::Expected<void> Run::write_output(const encoder::Pressed& pressed) {
    std::uint16_t loop_point = pressed.loop.value_or(0);
    if (options.loop_header)
        return write_file(
            output_path,
            formats::in_brr_form(pressed.file, formats::BrrForm::loop_header, loop_point));
    if (auto done = write_file(output_path, pressed.file); !done) return done;
    if (!pressed.loop) return {};
    std::vector<std::uint8_t> word(formats::kGameWordSize);
    formats::store_u16le(word.data(), loop_point);
    return write_file(output_path + ".loop", word);
}

io::Expected<void> Run::write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    io::OutputResult written = io::replace_file(path, bytes);
    switch (written.status()) {
    case io::OutputStatus::ok:
        return {};
    case io::OutputStatus::cannot_create:
        return fail("\nUnable to open output file '", path, written.failure->error);
    case io::OutputStatus::cannot_write:
        break;
    }
    return fail("\nUnable to write output file '", path, written.failure->error);
}

// The pitches --report plays the sample at: the one aimed at, or a range's ends and 0x1000
// between them.
std::vector<std::uint32_t> Run::pitches_aimed_at() const {
    std::vector<std::uint32_t> pitches{options.pitch};
    if (!options.top_pitch) return pitches;
    if (options.pitch<sample_codec::kUnitPitch&& * options.top_pitch> sample_codec::kUnitPitch)
        pitches.push_back(sample_codec::kUnitPitch);
    pitches.push_back(*options.top_pitch);
    return pitches;
}

// What the console's voice plays at the pitch against the input as it should sound there
// (resampled by libsoxr away from 0x1000), to the voice's end: what it never plays counts.
// Output m is centred on decoded sample 1 + m x pitch / 0x1000, so the input it should
// sound like starts a sample in.
std::string Run::heard_report(std::uint32_t pitch, const encoder::Pressed& pressed) const {
    formats::VoiceSetting setting;
    setting.pitch = pitch;
    if (pressed.loop) setting.loop_block = *pressed.loop / formats::kBrrBlockSize;
    auto from_second = std::span(pressed.samples).subspan(1);
    std::optional<std::vector<std::int16_t>> wanted(std::in_place, from_second.begin(),
                                                    from_second.end());
    if (pitch != sample_codec::kUnitPitch)
        wanted = encoder::resample(from_second, pitch, sample_codec::kUnitPitch);
    if (!wanted) {
        return io::format("As the console plays it at pitch 0x%04X: not measured (%s cannot be "
                          "loaded)\n",
                          unsigned(pitch), encoder::kSoxrSoname);
    }
    auto blocks = std::span(pressed.file).subspan(formats::kBrrPrefixSize);
    return sample_codec::press_heard_report(pitch,
                                            formats::measure_played(*wanted, blocks, setting));
}

// What the options ask to be told once the file is written.
void Run::print_results(const encoder::Pressed& pressed) {
    if (pressed.loop) {
        out_ << "\nLoop point: byte " << *pressed.loop << " from the first block (block "
             << *pressed.loop / formats::kBrrBlockSize << ")\n";
    }
    if (options.report) {
        auto blocks = std::span(pressed.file).subspan(formats::kBrrPrefixSize);
        out_ << sample_codec::press_report(sample_codec::measure_brr(pressed.samples, blocks));
        for (std::uint32_t pitch : pitches_aimed_at()) out_ << heard_report(pitch, pressed);
    }
}

io::Outcome Run::main(const sample_codec::PressOptions& given, const io::CommandLine& line) {
    if (auto answered = take_command_line(given, line)) return *answered;
    std::optional<std::string> named;
    if (output_given) named = output_path;
    auto pressed = encoder::press(input_path, options, {out_, err_, named});
    if (!pressed) return pressed.refusal();
    if (auto written = write_output(*pressed); !written) return written.refusal();
    print_results(*pressed);
    return io::kSuccess;
}

io::Outcome encode_run(sample_codec::PressOptions& options, const io::CommandLine& line,
                       std::ostream& out, std::ostream& err) {
    return Run(out, err).main(options, line);
}

} // namespace

const io::Program& program() {
    static const io::Program p{
        sample_codec::press_doc,
        {sample_codec::kCodecGrammar, kUsage},
        io::with_settings<sample_codec::PressOptions>(sample_codec::press_rows(), encode_run)};
    return p;
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::run_program(program(), args, out, err);
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "blockpress", out, err);
}

} // namespace blockpress
