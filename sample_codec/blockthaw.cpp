#include "sample_codec/blockthaw.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_wav.h"
#include "io/cli.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "io/refusal.h"
#include "sample_codec/codec_options.h"
#include "sample_codec/codec_report.h"
#include "sample_codec/voice_output.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace blockthaw {

namespace {

// The decoder never looks past its last possible block, so a long input is not read in full.
constexpr std::size_t kInputLimit =
    formats::kBrrPrefixSize + formats::kBrrMaxDecodedBlocks * formats::kBrrBlockSize;

// One run: the options, the two paths, the blocks read and the output file image.
class Run {
  public:
    Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    io::Outcome main(std::span<const std::string> args);

  private:
    io::Expected<void> read_input();
    io::Expected<void> write_output();
    io::OutputResult write_voice();
    void warn_if_wav(std::span<const std::uint8_t> bytes);
    void warn_if_cut_short(std::span<const std::uint8_t> blocks);
    void report();

    std::ostream& out_;
    std::ostream& err_;
    sample_codec::ThawOptions options;
    std::string input_file;
    std::string output_file;
    std::vector<std::uint8_t> input_blocks;
    formats::WavImage output_image;
};

// A WAV file decodes as noise; the user most likely meant the other program.
void Run::warn_if_wav(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kRiffIdSize = 4, kWaveIdAt = 8;
    auto id = [&](std::size_t at, std::string_view text) {
        return bytes.size() >= at + kRiffIdSize &&
               std::equal(text.begin(), text.end(), bytes.begin() + std::ptrdiff_t(at));
    };
    if (!id(0, "RIFF") || !id(kWaveIdAt, "WAVE")) return;
    io::warn(err_, "blockthaw",
             "'" + input_file +
                 "' is a WAV file, not a BRR sample file: its bytes decode "
                 "as noise. To encode it into a BRR sample file: blockpress " +
                 input_file);
}

// An input that ends before a block with the end flag: the complete blocks are decoded, and
// the user is told what was missing.
void Run::warn_if_cut_short(std::span<const std::uint8_t> blocks) {
    std::size_t complete = blocks.size() / formats::kBrrBlockSize;
    for (std::size_t b = 0; b < std::min(complete, formats::kBrrMaxDecodedBlocks); ++b)
        if ((blocks[b * formats::kBrrBlockSize] & formats::kBrrEndFlag) != 0) return;
    if (complete >= formats::kBrrMaxDecodedBlocks) return; // the decoder stops there anyway
    std::size_t partial = blocks.size() % formats::kBrrBlockSize;
    std::string missing = partial != 0
                              ? std::to_string(formats::kBrrBlockSize - partial) +
                                    " bytes are missing from its last block, which is left out"
                              : "at least one block is missing";
    io::warn(err_, "blockthaw",
             "'" + input_file + "' ends before a block with the end flag: " + missing +
                 "; decoded the " + std::to_string(complete) + " complete blocks (" +
                 std::to_string(complete * formats::kBrrSamplesPerBlock) + " samples)");
}

// "Unable to open file 'PATH'!" and the like, with the system's reason.
io::Refusal failed(io::Cause cause, const char* message, const std::string& path, int error) {
    return io::refusal(cause, message + path + "'!\n", path, error);
}

// Reads and decodes the whole input, and closes it before the output is created, so both
// paths may name the same file.
io::Expected<void> Run::read_input() {
    io::File input = io::File::open(input_file, "rb");
    auto bytes = input ? input.read_rest(kInputLimit) : std::nullopt;
    if (!bytes)
        return failed(io::Cause::unreadable, "Unable to open file '", input_file, input.error());
    input.close();
    // The length prefix is not trusted: the blocks themselves say where the sample ends.
    std::span<const std::uint8_t> blocks(*bytes);
    warn_if_wav(*bytes);
    blocks = blocks.subspan(std::min(blocks.size(), formats::kBrrPrefixSize));
    warn_if_cut_short(blocks);
    if (!options.interpolate) {
        output_image = formats::decode_brr_to_wav(blocks, options.dsp ? formats::BrrDecoder::dsp
                                                                      : formats::BrrDecoder::plain);
    }
    if (options.report || options.interpolate) input_blocks.assign(blocks.begin(), blocks.end());
    return {};
}

// Compares the console's decoding with the plain one, whichever of them was written, and
// what the console plays at pitch 0x1000 with its decoding.
void Run::report() {
    std::vector<std::int16_t> plain = formats::decode_brr(input_blocks);
    out_ << sample_codec::thaw_report(sample_codec::measure_brr(plain, input_blocks));
    std::vector<std::int16_t> decoded = formats::decode_brr_dsp(input_blocks);
    out_ << sample_codec::thaw_heard_report(formats::measure_as_heard(decoded, decoded));
}

// The voice is rendered twice, first only to count its samples for the header: a target
// that is a pipe cannot have its header written last.
io::OutputResult Run::write_voice() {
    sample_codec::VoicePlan plan;
    plan.setting.pitch = options.pitch;
    std::uint64_t count = sample_codec::voice_length(input_blocks, plan);
    return sample_codec::write_voice_wav(output_file, input_blocks, plan, count);
}

io::Expected<void> Run::write_output() {
    io::OutputResult written =
        options.interpolate ? write_voice() : io::replace_file(output_file, output_image.bytes());
    if (written) return {};
    return failed(io::Cause::unwritable,
                  written.status() == io::OutputStatus::cannot_create ? "Unable to open file '"
                                                                      : "Unable to write file '",
                  output_file, written.failure->error);
}

io::Outcome Run::main(std::span<const std::string> args) {
    auto parsed = sample_codec::parse_thaw_options(args);
    const io::ProgramDoc& doc = sample_codec::thaw_doc();
    if (auto text = io::info_text(parsed.line.info, "blockthaw", io::help_text(doc))) {
        out_ << *text;
        return io::kSuccess;
    }
    if (parsed.line.fault) return io::refusal_of(*parsed.line.fault, doc);
    options = parsed.options;
    const std::vector<std::string>& paths = parsed.paths();
    if (paths.size() < 2) {
        // Kept text (io/text_format.h).
        out_ << "Usage: blockthaw input_file output_file \n";
        return io::kSuccess;
    }
    io::warn_about_command_line(err_, doc, parsed.line, 2);
    input_file = paths[0];
    output_file = paths[1];
    if (auto read = read_input(); !read) return read.refusal();
    if (auto written = write_output(); !written) return written.refusal();
    if (options.report) report();
    return io::kSuccess;
}

} // namespace

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return Run(out, err).main(args);
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "blockthaw", out, err);
}

} // namespace blockthaw
