#include "sample_codec/blockpress.h"

#include "encoder/audio_input.h"
#include "encoder/resample.h"
#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_form.h"
#include "formats/brr_quality.h"
#include "formats/bytes.h"
#include "formats/game_layout.h"
#include "formats/wav.h"
#include "io/cli.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "io/program_main.h"
#include "io/refusal.h"
#include "sample_codec/codec_options.h"
#include "sample_codec/codec_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace blockpress {

namespace {

// The encoder's input sample buffer: 3,640 blocks of 16 samples, the most that the game's
// sample space takes.
constexpr std::size_t kMaxInputSamples = 58240;
// Fewer samples than this make no useful sample file; the default encoder, which drops a
// last partial block, needs a whole block, or it would write a file of no blocks at all.
constexpr std::size_t kMinInputSamples = 8;
constexpr std::size_t kMinPlainInputSamples = formats::kBrrSamplesPerBlock;

// Kept text (io/text_format.h): without an input, also without any argument.
constexpr std::string_view kUsage = "Usage: blockpress <input file> [output file]";

constexpr std::size_t kBlockSamples = formats::kBrrSamplesPerBlock;
// The rate the console plays a sample at pitch 0x1000.
constexpr std::uint32_t kConsoleRate = 32000;

// One run: the options, the two paths, the input sample buffer (as encoded: resampled and
// padded) and the encoded file image.
class Run {
  public:
    Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    io::Outcome main(const sample_codec::PressOptions& given, const io::CommandLine& line);
    io::Expected<Pressed> press(const std::string& input, const sample_codec::PressOptions& o);

  private:
    std::optional<io::Outcome> take_command_line(const sample_codec::PressOptions& given,
                                                 const io::CommandLine& line);
    std::size_t input_limit() const;
    io::Expected<void> read_input();
    io::Expected<void> take_samples(formats::WavSamples wav);
    io::Expected<void> resample_input();
    io::Expected<void> prepare_samples();
    io::Expected<void> check_loop();
    io::Expected<void> encode();
    io::Expected<void> write_output();
    io::Expected<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);
    void print_results();
    void explain_format(const formats::WavSamples& wav);
    void name_other_format(io::File& input);
    std::size_t min_samples() const;
    std::string command_with_rate() const;

    bool searches() const { return options.quality || options.as_heard; }
    bool reads_any_audio() const { return searches() || options.rate || options.any_audio; }

    std::ostream& out_;
    std::ostream& err_;
    sample_codec::PressOptions options;
    std::string input_path;
    std::string output_path;
    bool output_given = false; // or the default beside the input
    std::vector<std::int16_t> input_sample_buffer;
    std::uint32_t input_sample_rate = 0;
    std::size_t loop_block = 0; // the block where the loop starts, with --loop
    std::vector<std::uint8_t> output_file_image;
};

// A message of its own about the input.
io::Refusal fail(const char* text) {
    return io::refusal(io::Cause::bad_input, text);
}

// "Unable to open input file 'PATH'!" and the like, with the system's reason.
io::Refusal fail(io::Cause cause, const char* text, const std::string& path, int error) {
    return io::refusal(cause, text + path + "'!\n", path, error);
}

io::Refusal unreadable(const std::string& path, int error) {
    return fail(io::Cause::unreadable, "\nUnable to open input file '", path, error);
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

// Reads the input only as far as the samples it can encode (one more tells that it is too
// long), and closes it before the output is created, so both paths may name the same file.
// Samples worth reading: one more than the encoder takes tells that the input is too long;
// before resampling, as many as the highest input rate needs to make that many.
std::size_t Run::input_limit() const {
    if (!options.rate) return kMaxInputSamples + 1;
    return encoder::resample_input_needed(kMaxInputSamples + 1, sample_codec::kMaxSampleRate,
                                          *options.rate) +
           1;
}

io::Expected<void> Run::read_input() {
    io::File input = io::File::open(input_path, "rb");
    if (!input) return unreadable(input_path, input.error());
    auto wav = formats::read_wav(input, input_limit() * formats::kWavBytesPerSample);
    if (wav.status == formats::WavStatus::read_failed) return unreadable(input_path, input.error());
    // A 16-bit mono WAV file is read as it always was; other audio only where asked for.
    if (formats::is_structural_wav_error(wav.status) && !reads_any_audio())
        name_other_format(input);
    if (wav.status != formats::WavStatus::ok && reads_any_audio()) {
        auto audio = encoder::read_audio(input, input_limit());
        if (audio.status == encoder::AudioStatus::read_failed)
            return unreadable(input_path, audio.error);
        if (audio.status == encoder::AudioStatus::ok) {
            input.close();
            err_ << encoder::conversion_text(audio);
            return take_samples(
                {formats::WavStatus::ok, std::move(audio.samples), audio.sample_rate});
        }
        if (audio.status == encoder::AudioStatus::too_many_channels)
            return io::refusal(io::Cause::bad_input,
                               "blockpress: '" + input_path + "' has " +
                                   std::to_string(audio.channels) + " channels; at most " +
                                   std::to_string(encoder::kMaxAudioChannels) +
                                   " are mixed down to mono\n",
                               io::Stream::err);
        if (audio.status == encoder::AudioStatus::no_library)
            err_ << "blockpress: other audio formats need " << encoder::kSndfileSoname
                 << " (libsndfile), which cannot be loaded: " << audio.reason << "\n";
        else
            err_ << "libsndfile does not read it either: " << audio.reason << "\n";
    }
    input.close();
    return take_samples(std::move(wav));
}

std::size_t Run::min_samples() const {
    return searches() ? kMinInputSamples : kMinPlainInputSamples;
}

io::Expected<void> Run::take_samples(formats::WavSamples wav) {
    if (wav.status == formats::WavStatus::too_many_chunks)
        err_ << "Reason: no \"fmt \" and \"data\" chunks within the input's first 1,024 chunks "
                "(or 64 MiB); gave up looking.\n";
    if (formats::is_structural_wav_error(wav.status)) {
        return fail("\nInput file is not a WAV file!\n");
    }
    if (wav.status != formats::WavStatus::ok) {
        explain_format(wav);
        return fail("\nInput file is not 16-bit PCM mono!\n");
    }
    // No audio plays at 0 Hz: such a header is broken, whatever the mode would do with the rate.
    if (wav.sample_rate == 0) {
        err_ << "Reason: its \"fmt \" chunk gives a sample rate of 0 Hz.\n";
        return fail("\nInput file is not a WAV file!\n");
    }
    input_sample_buffer = std::move(wav.samples);
    input_sample_rate = wav.sample_rate;
    if (input_sample_buffer.size() < min_samples()) {
        return fail("\nInput file is too short!\n");
    }
    return {};
}

io::Expected<void> Run::resample_input() {
    if (input_sample_rate < sample_codec::kMinSampleRate ||
        input_sample_rate > sample_codec::kMaxSampleRate)
        return io::refusal(io::Cause::bad_input, "\nInput sample rate " +
                                                     std::to_string(input_sample_rate) +
                                                     " cannot be resampled!\n");
    if (input_sample_rate == *options.rate) return {};
    // Only what can reach the encoder is resampled.
    std::size_t needed =
        encoder::resample_input_needed(kMaxInputSamples, input_sample_rate, *options.rate);
    if (input_sample_buffer.size() > needed) input_sample_buffer.resize(needed);
    auto resampled = encoder::resample(input_sample_buffer, input_sample_rate, *options.rate);
    if (!resampled) {
        if (auto missing = encoder::resampler_missing())
            err_ << "blockpress: --rate needs " << encoder::kSoxrSoname
                 << " (libsoxr), which cannot be loaded: " << *missing << "\n";
        return fail("\nUnable to resample the input!\n");
    }
    input_sample_buffer = std::move(*resampled);
    // A short input at a much higher rate can shrink below what makes a sample, or to nothing:
    // an empty file without an end block.
    if (input_sample_buffer.size() < min_samples()) return fail("\nInput file is too short!\n");
    return {};
}

// An input that is no WAV file at all: what its first bytes say it is, where they say so, and
// the options that read it through libsndfile.
void Run::name_other_format(io::File& input) {
    struct Magic {
        std::string_view bytes;
        const char* name;
    };
    constexpr Magic kMagics[] = {{"fLaC", "a FLAC file"}, {"FORM", "an AIFF file"},
                                 {"OggS", "an Ogg file"}, {"ID3", "an MP3 file"},
                                 {"RIFF", "a RIFF file"}, {"RF64", "an RF64 file"}};
    std::array<std::uint8_t, 4> head{};
    std::size_t got = input.seek(0) ? input.read(head) : 0;
    std::string_view start(reinterpret_cast<const char*>(head.data()), got);
    const char* name = "no WAV file";
    for (const Magic& magic : kMagics)
        if (start.starts_with(magic.bytes)) name = magic.name;
    err_ << "blockpress: '" << input_path << "' is " << name
         << "; -q, --as-heard and --rate read other formats: " << command_with_rate() << '\n';
}

// The run again with --rate 32000, on the paths the user gave.
std::string Run::command_with_rate() const {
    return "blockpress --rate 32000 " + input_path + (output_given ? " " + output_path : "");
}

// What the WAV file holds instead, and the command that reads it as it is.
void Run::explain_format(const formats::WavSamples& wav) {
    std::string found = formats::describe_wav_format(wav);
    err_ << "blockpress: '" << input_path << "' holds " << (found.empty() ? "no PCM" : found)
         << "; " << command_with_rate()
         << " reads it as it is, mixes it down to mono and resamples it to 32000 Hz\n";
}

// Resamples, pads the front so that the loop starts a block, and keeps what the encoder takes.
io::Expected<void> Run::prepare_samples() {
    if (!options.rate && input_sample_rate != kConsoleRate && input_sample_rate != 0)
        io::warn(err_, "blockpress",
                 "'" + input_path + "' is sampled at " + std::to_string(input_sample_rate) +
                     " Hz, not 32000 Hz: the sample will play at the wrong pitch. To "
                     "resample it: --rate 32000");
    if (options.rate) {
        if (auto resampled = resample_input(); !resampled) return resampled;
    }
    if (options.loop) {
        std::size_t padding = (kBlockSamples - *options.loop % kBlockSamples) % kBlockSamples;
        input_sample_buffer.insert(input_sample_buffer.begin(), padding, 0);
        loop_block = (*options.loop + padding) / kBlockSamples;
    }
    if (input_sample_buffer.size() > kMaxInputSamples) {
        out_ << "\nWarning: Input file is too long, extra data will be truncated!\n";
        err_ << "blockpress: kept the first " << kMaxInputSamples << " samples ("
             << kMaxInputSamples / kBlockSamples
             << " blocks, the most the game's sample space takes); the rest is dropped\n";
        input_sample_buffer.resize(kMaxInputSamples);
    }
    if (options.loop) return check_loop();
    return {};
}

// The loop block must be one that gets encoded: the default encoder drops a last partial
// block, the quality encoder pads it.
io::Expected<void> Run::check_loop() {
    std::size_t samples = input_sample_buffer.size();
    std::size_t blocks =
        searches() ? (samples + kBlockSamples - 1) / kBlockSamples : samples / kBlockSamples;
    if (loop_block < blocks) return {};
    // The length as the user counts it: without the silence put in front of the loop.
    std::size_t padding = loop_block * kBlockSamples - *options.loop;
    std::size_t encoded = std::min(blocks * kBlockSamples, samples) - padding;
    err_ << "blockpress: --loop " << *options.loop << " is past the end: the sample has "
         << samples - padding << " samples, " << blocks << " blocks encoded (samples 0 to "
         << (encoded == 0 ? 0 : encoded - 1) << ")\n";
    return fail("\nLoop start is past the end of the sample!\n");
}

io::Expected<void> Run::encode() {
    if (!searches()) {
        // Up to 15 trailing samples that fill no whole block are dropped here.
        output_file_image = formats::encode_brr(input_sample_buffer);
        // Every block uses filter 0, so the loop block needs no history: only the flag.
        if (options.loop)
            output_file_image[output_file_image.size() - formats::kBrrBlockSize] |=
                formats::kBrrLoopFlag;
        return {};
    }
    formats::QualityOptions quality;
    if (options.loop) quality.loop_start = loop_block * kBlockSamples;
    quality.pitch = options.pitch;
    formats::Encoded encoded = options.as_heard
                                   ? formats::encode_brr_as_heard(input_sample_buffer, quality)
                                   : formats::encode_brr_quality(input_sample_buffer, quality);
    // check_loop() refused every loop start that the encoders refuse.
    if (!encoded) return fail("\nLoop start is past the end of the sample!\n");
    const std::vector<std::uint8_t>& blocks = encoded.blocks;
    output_file_image.assign(formats::kBrrPrefixSize, 0);
    formats::store_u16le(output_file_image.data(), static_cast<std::uint32_t>(blocks.size()));
    output_file_image.insert(output_file_image.end(), blocks.begin(), blocks.end());
    return {};
}

// The output, and with --loop the loop word beside it in the form romsifter dumps and
// samplewright reads, so that the loop point travels with the sample.
io::Expected<void> Run::write_output() {
    auto loop_point =
        static_cast<std::uint16_t>(options.loop ? loop_block * formats::kBrrBlockSize : 0);
    if (options.loop_header)
        return write_file(
            output_path,
            formats::in_brr_form(output_file_image, formats::BrrForm::loop_header, loop_point));
    if (auto done = write_file(output_path, output_file_image); !done) return done;
    if (!options.loop) return {};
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
        return fail(io::Cause::unwritable, "\nUnable to open output file '", path,
                    written.failure->error);
    case io::OutputStatus::cannot_write:
        break;
    }
    return fail(io::Cause::unwritable, "\nUnable to write output file '", path,
                written.failure->error);
}

// What the options ask to be told once the file is written.
void Run::print_results() {
    if (options.loop) {
        out_ << "\nLoop point: byte " << loop_block * formats::kBrrBlockSize
             << " from the first block (block " << loop_block << ")\n";
    }
    if (options.report) {
        auto blocks = std::span(output_file_image).subspan(formats::kBrrPrefixSize);
        out_ << sample_codec::press_report(sample_codec::measure_brr(input_sample_buffer, blocks));
        out_ << sample_codec::press_heard_report(
            formats::measure_as_heard(input_sample_buffer, formats::decode_brr_dsp(blocks)));
    }
}

io::Outcome Run::main(const sample_codec::PressOptions& given, const io::CommandLine& line) {
    if (auto answered = take_command_line(given, line)) return *answered;
    using Step = io::Expected<void> (Run::*)();
    for (Step step : {&Run::read_input, &Run::prepare_samples, &Run::encode, &Run::write_output})
        if (auto done = (this->*step)(); !done) return done.refusal();
    print_results();
    return io::kSuccess;
}

// The steps of a run that make the file in memory, without a command line or an output.
io::Expected<Pressed> Run::press(const std::string& input, const sample_codec::PressOptions& o) {
    options = o;
    input_path = input;
    output_path = input + ".brr";
    using Step = io::Expected<void> (Run::*)();
    for (Step step : {&Run::read_input, &Run::prepare_samples, &Run::encode})
        if (auto done = (this->*step)(); !done) return done.refusal();
    std::optional<std::uint16_t> loop;
    if (options.loop) loop = static_cast<std::uint16_t>(loop_block * formats::kBrrBlockSize);
    return Pressed{std::move(output_file_image), loop};
}

io::Outcome encode_run(sample_codec::PressOptions& options, const io::CommandLine& line,
                       std::ostream& out, std::ostream& err) {
    return Run(out, err).main(options, line);
}

} // namespace

io::Expected<Pressed> press(const std::string& input, const sample_codec::PressOptions& options,
                            std::ostream& out, std::ostream& err) {
    return Run(out, err).press(input, options);
}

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
