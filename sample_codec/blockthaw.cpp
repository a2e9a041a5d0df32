#include "sample_codec/blockthaw.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_form.h"
#include "formats/brr_wav.h"
#include "formats/bytes.h"
#include "formats/wav.h"
#include "io/cli.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "io/text_format.h"
#include "player/assumptions.h"
#include "player/render.h"
#include "sample_codec/codec_options.h"
#include "sample_codec/codec_report.h"
#include "sample_codec/voice_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace blockthaw {

namespace {

// Kept text (io/text_format.h): with fewer than two paths, also without any argument.
constexpr std::string_view kUsage = "Usage: blockthaw input_file output_file \n";

// The decoder never looks past its last possible block, so a long input is not read in full.
constexpr std::size_t kInputLimit =
    formats::kBrrPrefixSize + formats::kBrrMaxDecodedBlocks * formats::kBrrBlockSize;
// ADSR1 (the word's low byte) bit 7: the ADSR envelope is on, else GAIN rules.
constexpr std::uint16_t kAdsrOn = 0x80;

// One run: the options, the two paths, the blocks read and the output file image.
class Run {
  public:
    Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    io::Outcome main(const sample_codec::ThawOptions& given, const io::CommandLine& line);

  private:
    io::Expected<void> read_input();
    io::Expected<void> write_output();
    io::OutputResult write_voice();
    io::Expected<void> plan_voice();
    io::Expected<void> check_loop_inside(std::uint32_t loop) const;
    std::optional<std::uint16_t> word_beside(const char* suffix) const;
    void warn_if_wav(std::span<const std::uint8_t> bytes);
    void warn_if_cut_short(std::span<const std::uint8_t> blocks);
    void report();
    std::string voice_report() const;
    io::Expected<std::uint32_t> note_pitch() const;

    std::ostream& out_;
    std::ostream& err_;
    sample_codec::ThawOptions options;
    std::string input_file;
    std::string output_file;
    std::vector<std::uint8_t> input_blocks;
    std::optional<std::uint16_t> loop_header; // the first word, in the loop-header form
    formats::WavImage output_image;
    sample_codec::VoicePlan plan;
    std::uint64_t rendered = 0;
};

// A time in seconds as typed (a decimal number, 0 to 36000), as a count of 32 kHz samples.
io::Expected<std::uint64_t> samples_of(const std::string& option, const std::string& text) {
    constexpr double kMaxSeconds = 36000;
    double seconds = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0) ||
        seconds > kMaxSeconds)
        return io::refusal(io::Cause::command_line,
                           "blockthaw: invalid value '" + text + "' after '" + option +
                               "': a number of seconds from 0 to 36000\n",
                           io::Stream::err);
    return static_cast<std::uint64_t>(std::llround(seconds * formats::kWavSampleRate));
}

// romsifter's NN.loop and NN.ADSR beside its sample NN: a little-endian word.
std::optional<std::uint16_t> Run::word_beside(const char* suffix) const {
    io::File file = io::File::open(input_file + suffix, "rb");
    auto bytes = file ? file.read_rest(3) : std::nullopt;
    if (!bytes || bytes->size() != 2) return std::nullopt;
    return formats::load_u16le(bytes->data());
}

// --note: the pitch word beside the sample at the reference note, equal-tempered from there.
io::Expected<std::uint32_t> Run::note_pitch() const {
    auto refuse = [](std::string text) {
        return io::refusal(io::Cause::command_line, "blockthaw: " + text + "\n", io::Stream::err);
    };
    if (options.pitch_given) return refuse("give --pitch or --note, not both");
    player::Assumptions assumptions;
    if (options.reference_note)
        if (auto set =
                player::set_assumption(assumptions, "reference_note", *options.reference_note);
            !set)
            return refuse(set.refusal().message);
    auto note = player::parse_note_name(*options.note);
    if (!note)
        return refuse("invalid value '" + *options.note +
                      "' after '--note': a note such as o4c or o3a+");
    std::uint16_t word = word_beside(".pitch").value_or(sample_codec::kUnitPitch);
    auto pitch = player::note_pitch(assumptions, word, note->first, note->second);
    if (!pitch)
        return refuse(io::format("%s of pitch word 0x%04X is beyond the DSP's pitches (0x0001 to "
                                 "0x3FFF)",
                                 options.note->c_str(), unsigned(word)));
    return *pitch;
}

// A looping sample goes back to its loop block, which must be one of its blocks: a loop point
// past its end would play silence after the first pass.
io::Expected<void> Run::check_loop_inside(std::uint32_t loop) const {
    formats::DspVoice voice(input_blocks, {});
    std::uint64_t bytes =
        voice.sample_length() / formats::kBrrSamplesPerBlock * formats::kBrrBlockSize;
    if (!voice.loops() || loop < bytes) return {};
    return io::refusal(io::Cause::bad_input,
                       "blockthaw: the loop point " + std::to_string(loop) +
                           " is past the end of the sample: it has " +
                           std::to_string(bytes / formats::kBrrBlockSize) + " blocks, " +
                           std::to_string(bytes) + " bytes, so the loop point is at most " +
                           std::to_string(bytes - formats::kBrrBlockSize) + "\n",
                       io::Stream::err);
}

io::Expected<void> Run::plan_voice() {
    formats::VoiceSetting& setting = plan.setting;
    setting.pitch = options.pitch;
    if (options.note) {
        auto pitch = note_pitch();
        if (!pitch) return pitch.refusal();
        setting.pitch = *pitch;
    }
    std::uint32_t loop =
        options.loop.value_or(loop_header.value_or(word_beside(".loop").value_or(0)));
    if (loop % formats::kBrrBlockSize != 0)
        return io::refusal(io::Cause::bad_input,
                           "blockthaw: the loop point " + std::to_string(loop) +
                               " is not at a block's start (a multiple of 9 bytes)\n",
                           io::Stream::err);
    setting.loop_block = loop / formats::kBrrBlockSize;
    if (auto past = check_loop_inside(loop); !past) return past;
    std::optional<std::uint16_t> adsr = options.adsr;
    if (!adsr && !options.gain) adsr = word_beside(".ADSR");
    using Kind = formats::EnvelopeSetting::Kind;
    bool adsr_on = adsr && (*adsr & kAdsrOn) != 0;
    Kind kind = adsr_on ? Kind::adsr : options.gain ? Kind::gain : Kind::none;
    // A word whose ADSR is off, without GAIN, still plays; a key-off releases it from the top.
    if (kind == Kind::none && adsr && options.key_off) kind = Kind::held;
    setting.envelope = {kind, adsr.value_or(0), options.gain.value_or(0)};
    if (options.key_off) {
        auto at = samples_of("--key-off", *options.key_off);
        if (!at) return at.refusal();
        if (kind == Kind::none)
            return io::refusal(io::Cause::command_line,
                               "blockthaw: --key-off releases an envelope: give --adsr or --gain\n",
                               io::Stream::err);
        setting.key_off = *at;
    }
    if (options.seconds) {
        auto samples = samples_of("--seconds", *options.seconds);
        if (!samples) return samples.refusal();
        plan.samples = *samples;
    }
    return {};
}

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
    if (options.loop_header)
        loop_header = formats::to_length_form(*bytes, formats::BrrForm::loop_header).loop;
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
    if (options.interpolate) out_ << voice_report();
}

// What was rendered: the pitch, the seconds and the envelope.
std::string Run::voice_report() const {
    const formats::EnvelopeSetting& envelope = plan.setting.envelope;
    using Kind = formats::EnvelopeSetting::Kind;
    std::string text = io::format(
        "Rendered at pitch 0x%04X: %llu samples, %.3f seconds; envelope: ", plan.setting.pitch,
        static_cast<unsigned long long>(rendered), double(rendered) / formats::kWavSampleRate);
    if (envelope.kind == Kind::adsr) text += io::format("ADSR 0x%04X", envelope.adsr);
    if (envelope.kind == Kind::gain) text += io::format("GAIN 0x%02X", envelope.gain);
    if (envelope.kind == Kind::held)
        text += io::format("ADSR 0x%04X (ADSR1 0x%02X: off, no GAIN: full level)", envelope.adsr,
                           unsigned(envelope.adsr & 0xFF));
    if (envelope.kind == Kind::none) text += "none";
    if (plan.setting.key_off)
        text += io::format(", key-off at sample %llu",
                           static_cast<unsigned long long>(*plan.setting.key_off));
    formats::DspVoice voice(input_blocks, plan.setting);
    if (voice.loops())
        text +=
            io::format("; loops back to byte %zu (block %zu)",
                       plan.setting.loop_block * formats::kBrrBlockSize, plan.setting.loop_block);
    return text + "\n";
}

// The voice is rendered twice, first only to count its samples for the header: a target
// that is a pipe cannot have its header written last.
io::OutputResult Run::write_voice() {
    std::uint64_t count = sample_codec::voice_length(input_blocks, plan);
    rendered = count;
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

io::Outcome Run::main(const sample_codec::ThawOptions& given, const io::CommandLine& line) {
    options = given;
    const std::vector<std::string>& paths = line.operands;
    if (paths.size() < 2) {
        out_ << kUsage;
        return io::kSuccess;
    }
    io::warn_about_command_line(err_, sample_codec::thaw_doc(), line, 2);
    if (options.loop && options.loop_header)
        return io::refusal(io::Cause::command_line,
                           "blockthaw: --loop and --loop-header both give the loop point; give "
                           "one of them\n",
                           io::Stream::err);
    input_file = paths[0];
    output_file = paths[1];
    if (auto read = read_input(); !read) return read.refusal();
    if (options.interpolate)
        if (auto planned = plan_voice(); !planned) return planned.refusal();
    if (auto written = write_output(); !written) return written.refusal();
    if (options.report) report();
    return io::kSuccess;
}

io::Outcome thaw(sample_codec::ThawOptions& options, const io::CommandLine& line, std::ostream& out,
                 std::ostream& err) {
    try {
        return Run(out, err).main(options, line);
    } catch (const std::bad_alloc&) {
        return io::refusal(io::Cause::unwritable, "blockthaw: out of memory\n", io::Stream::err);
    }
}

} // namespace

const io::Program& program() {
    static const io::Program p{
        sample_codec::thaw_doc,
        {sample_codec::kCodecGrammar, kUsage},
        io::with_settings<sample_codec::ThawOptions>(sample_codec::thaw_rows(), thaw)};
    return p;
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::run_program(program(), args, out, err);
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "blockthaw", out, err);
}

} // namespace blockthaw
