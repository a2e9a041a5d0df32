#include "sample_codec/blockthaw.h"

#include "formats/brr.h"
#include "formats/file_io.h"
#include "formats/output_file.h"
#include "formats/wav.h"

#include <cstdint>
#include <vector>

namespace blockthaw {

namespace {

constexpr int kOk = 0;
constexpr int kFatal = -1;

// The decoder never looks past its last possible block, so a long input is not read in full.
constexpr std::size_t kInputLimit =
    formats::kBrrPrefixSize + formats::kBrrMaxDecodedBlocks * formats::kBrrBlockSize;

// One run: the two paths and the decoded sample buffer.
class Run {
  public:
    explicit Run(std::ostream& out) : out_(out) {}
    int main(std::span<const std::string> args);

  private:
    bool read_input();
    int write_output();
    int fail(const char* message, const std::string& path);

    std::ostream& out_;
    std::string input_file;
    std::string output_file;
    std::vector<std::int16_t> sample_buffer;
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
    sample_buffer = formats::decode_brr(blocks);
    return true;
}

int Run::write_output() {
    switch (formats::replace_file(output_file, formats::make_wav_file(sample_buffer))) {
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
    if (args.size() < 2) {
        out_ << "Usage: blockthaw input_file output_file \n";
        return kOk;
    }
    input_file = args[0];
    output_file = args[1];
    if (!read_input()) return fail("Unable to open file '", input_file);
    return write_output();
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out) {
    return Run(out).main(args);
}

} // namespace blockthaw
