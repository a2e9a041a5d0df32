#include "sample_codec/blockpress.h"

#include "formats/brr.h"
#include "formats/file_io.h"
#include "formats/output_file.h"
#include "formats/wav.h"

#include <cstdint>
#include <vector>

namespace blockpress {

namespace {

constexpr int kOk = 0;
constexpr int kFatal = -1;

// The encoder's input sample buffer: 3,640 blocks of 16 samples, the most that the game's
// sample space takes.
constexpr std::size_t kMaxInputSamples = 58240;
// Fewer samples than this make no useful sample file.
constexpr std::size_t kMinInputSamples = 8;

// One run: the two paths, the input sample buffer and the encoded file image.
class Run {
  public:
    explicit Run(std::ostream& out) : out_(out) {}
    int main(std::span<const std::string> args);

  private:
    int read_input();
    int take_samples(formats::WavSamples wav);
    int write_output();
    int fail(const char* text);
    int fail(const char* text, const std::string& path);

    std::ostream& out_;
    std::string input_path;
    std::string output_path;
    std::vector<std::int16_t> input_sample_buffer;
    std::vector<std::uint8_t> output_file_image;
};

int Run::fail(const char* text) {
    out_ << text;
    return kFatal;
}

int Run::fail(const char* text, const std::string& path) {
    out_ << text << path << "'!\n";
    return kFatal;
}

// Reads the input only as far as the samples it can encode (one more tells that it is too
// long), and closes it before the output is created, so both paths may name the same file.
int Run::read_input() {
    formats::File input = formats::File::open(input_path, "rb");
    if (!input) return fail("\nUnable to open input file '", input_path);
    auto wav = formats::read_wav(input, (kMaxInputSamples + 1) * formats::kWavBytesPerSample);
    if (wav.status == formats::WavStatus::read_failed)
        return fail("\nUnable to open input file '", input_path);
    input.close();
    return take_samples(std::move(wav));
}

int Run::take_samples(formats::WavSamples wav) {
    if (formats::is_structural_wav_error(wav.status)) {
        return fail("\nInput file is not a WAV file!\n");
    }
    if (wav.status != formats::WavStatus::ok) return fail("\nInput file is not 16-bit PCM mono!\n");
    input_sample_buffer = std::move(wav.samples);
    if (input_sample_buffer.size() < kMinInputSamples) {
        return fail("\nInput file is too short!\n");
    }
    if (input_sample_buffer.size() > kMaxInputSamples) {
        out_ << "\nWarning: Input file is too long, extra data will be truncated!\n";
        input_sample_buffer.resize(kMaxInputSamples);
    }
    return kOk;
}

int Run::write_output() {
    switch (formats::replace_file(output_path, output_file_image)) {
    case formats::OutputStatus::ok:
        return kOk;
    case formats::OutputStatus::cannot_create:
        return fail("\nUnable to open output file '", output_path);
    case formats::OutputStatus::cannot_write:
        break;
    }
    return fail("\nUnable to write output file '", output_path);
}

int Run::main(std::span<const std::string> args) {
    if (args.empty()) {
        out_ << "Usage: blockpress <input file> [output file]";
        return kOk;
    }
    input_path = args[0];
    output_path = args.size() > 1 ? args[1] : input_path + ".brr";
    if (int status = read_input(); status != kOk) return status;
    // Up to 15 trailing samples that fill no whole block are dropped here.
    output_file_image = formats::encode_brr(input_sample_buffer);
    return write_output();
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out) {
    return Run(out).main(args);
}

} // namespace blockpress
