#include "sample_codec/blockthaw.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_wav.h"
#include "formats/cli.h"
#include "formats/file_io.h"
#include "formats/output_file.h"
#include "sample_codec/codec_options.h"
#include "sample_codec/codec_report.h"

#include <cstdint>
#include <vector>

namespace blockthaw {

namespace {

constexpr int kOk = 0;
constexpr int kFatal = -1;

// The decoder never looks past its last possible block, so a long input is not read in full.
constexpr std::size_t kInputLimit =
    formats::kBrrPrefixSize + formats::kBrrMaxDecodedBlocks * formats::kBrrBlockSize;

// One run: the options, the two paths, the blocks read and the output file image.
class Run {
  public:
    Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    int main(std::span<const std::string> args);

  private:
    bool read_input();
    int write_output();
    int fail(const char* message, const std::string& path);
    void report();

    std::ostream& out_;
    std::ostream& err_;
    sample_codec::ThawOptions options;
    std::string input_file;
    std::string output_file;
    std::vector<std::uint8_t> input_blocks;
    formats::WavImage output_image;
};

int Run::fail(const char* message, const std::string& path) {
    out_ << message << path << "'!\n";
    return kFatal;
}

// Reads and decodes the whole input, and closes it before the output is created, so both
// paths may name the same file.
bool Run::read_input() {
    formats::File input = formats::File::open(input_file, "rb");
    if (!input) return false;
    auto bytes = input.read_rest(kInputLimit);
    if (!bytes) return false;
    input.close();
    // The length prefix is not trusted: the blocks themselves say where the sample ends.
    std::span<const std::uint8_t> blocks(*bytes);
    blocks = blocks.subspan(std::min(blocks.size(), formats::kBrrPrefixSize));
    if (options.interpolate) {
        output_image = formats::interpolate_brr_to_wav(blocks, options.pitch);
    } else {
        output_image = formats::decode_brr_to_wav(blocks, options.dsp ? formats::BrrDecoder::dsp
                                                                      : formats::BrrDecoder::plain);
    }
    if (options.report) input_blocks.assign(blocks.begin(), blocks.end());
    return true;
}

// Compares the console's decoding with the plain one, whichever of them was written, and
// what the console plays at pitch 0x1000 with its decoding.
void Run::report() {
    std::vector<std::int16_t> plain = formats::decode_brr(input_blocks);
    out_ << sample_codec::thaw_report(sample_codec::measure_brr(plain, input_blocks));
    std::vector<std::int16_t> decoded = formats::decode_brr_dsp(input_blocks);
    out_ << sample_codec::thaw_heard_report(formats::measure_as_heard(decoded, decoded));
}

int Run::write_output() {
    switch (formats::replace_file(output_file, output_image.bytes())) {
    case formats::OutputStatus::ok:
        return kOk;
    case formats::OutputStatus::cannot_create:
        return fail("Unable to open file '", output_file);
    case formats::OutputStatus::cannot_write:
        break;
    }
    return fail("Unable to write file '", output_file);
}

int Run::main(std::span<const std::string> args) {
    auto request = formats::sole_info_request(args);
    if (auto text = formats::info_text(request, "blockthaw", sample_codec::kThawHelp)) {
        out_ << *text;
        return kOk;
    }
    auto parsed = sample_codec::parse_thaw_options(args);
    if (parsed.status == sample_codec::OptionStatus::missing_value) {
        err_ << "\nOption " << parsed.option << " needs a value!\n";
        return kFatal;
    }
    if (parsed.status == sample_codec::OptionStatus::bad_value) {
        err_ << "\nInvalid value '" << parsed.value << "' for option " << parsed.option << "!\n";
        return kFatal;
    }
    options = parsed.options;
    std::span<const std::string> paths = args.subspan(parsed.first_path);
    if (paths.size() < 2) {
        out_ << "Usage: blockthaw input_file output_file \n";
        return kOk;
    }
    input_file = paths[0];
    output_file = paths[1];
    if (!read_input()) return fail("Unable to open file '", input_file);
    if (int status = write_output(); status != kOk) return status;
    if (options.report) report();
    return kOk;
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return Run(out, err).main(args);
}

int run(std::span<const std::string> args, std::ostream& out) {
    std::ostream discard(nullptr);
    return run(args, out, discard);
}

} // namespace blockthaw
