#include "encoder/press.h"

#include "encoder/audio_input.h"
#include "encoder/resample.h"
#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_quality.h"
#include "formats/bytes.h"
#include "formats/dsp_voice.h"
#include "formats/sound_file.h"
#include "formats/wav.h"
#include "io/diagnose.h"
#include "io/file_io.h"
#include "io/text_format.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace encoder {

namespace {

// Fewer samples than this make no useful sample file; the default encoder, which drops a
// last partial block, needs a whole block, or it would write a file of no blocks at all.
constexpr std::size_t kMinInputSamples = 8;
constexpr std::size_t kMinPlainInputSamples = formats::kBrrSamplesPerBlock;

constexpr std::size_t kBlockSamples = formats::kBrrSamplesPerBlock;
// The rate the console plays a sample at pitch 0x1000.
constexpr std::uint32_t kConsoleRate = 32000;
// A file's first bytes that tell its format.
constexpr std::size_t kMagicSize = 4;

// One encoding: the options, the input's path, the input sample buffer (as encoded: resampled
// and padded) and the encoded file image.
class Press {
  public:
    Press(const std::string& path, const PressOptions& options, const Voice& voice)
        : options_(options), path_(path), voice_(voice) {}
    io::Expected<Pressed> run();

  private:
    io::Expected<void> read_input();
    io::Expected<void> read_other_audio(io::File& input, formats::WavSamples& wav);
    io::Expected<void> take_samples(formats::WavSamples wav);
    io::Expected<void> resample_input();
    io::Expected<void> prepare_samples();
    io::Expected<void> check_loop();
    io::Expected<void> make_loop_whole();
    void tell_loop_resampled(std::size_t length, const WholeLoop& whole);
    std::size_t sound_limit() const;
    io::Expected<void> encode();
    void warn_of_unplayed_end();
    std::size_t input_limit() const;
    std::size_t min_samples() const;
    void name_other_format(io::File& input);
    void explain_format(const formats::WavSamples& wav);
    std::string command_with_rate() const;

    bool searches() const { return options_.quality || options_.as_heard; }
    bool reads_any_audio() const { return searches() || options_.rate || options_.any_audio; }

    const PressOptions& options_;
    const std::string& path_;
    const Voice& voice_;
    std::vector<std::int16_t> input_sample_buffer_;
    std::uint32_t input_sample_rate_ = 0;
    std::size_t loop_block_ = 0; // the block where the loop starts, with a loop
    std::vector<std::uint8_t> output_file_image_;
};

// A message of its own about the input.
io::Refusal fail(const char* text) {
    return io::refusal(io::Cause::bad_input, text);
}

// "Unable to open input file 'PATH'!", with the system's reason.
io::Refusal unreadable(const std::string& path, int error) {
    return io::refusal(io::Cause::unreadable, "\nUnable to open input file '" + path + "'!\n", path,
                       error);
}

// Samples worth reading: one more than the encoder takes tells that the input is too long;
// before resampling, as many as the highest input rate needs to make that many.
std::size_t Press::input_limit() const {
    if (!options_.rate) return kMaxInputSamples + 1;
    return resample_input_needed(kMaxInputSamples + 1, kMaxSampleRate, *options_.rate) + 1;
}

// Reads the input only as far as the samples it can encode, and closes it before the caller
// creates the output, so both paths may name the same file.
io::Expected<void> Press::read_input() {
    io::File input = io::File::open(path_, "rb");
    if (!input) return unreadable(path_, input.error());
    auto wav = formats::read_wav(input, input_limit() * formats::kWavBytesPerSample);
    if (wav.status == formats::WavStatus::read_failed) return unreadable(path_, input.error());
    // A 16-bit mono WAV file is read as it always was; other audio only where asked for.
    if (formats::is_structural_wav_error(wav.status) && !reads_any_audio())
        name_other_format(input);
    if (wav.status != formats::WavStatus::ok && reads_any_audio()) {
        if (auto read = read_other_audio(input, wav); !read) return read;
    }
    input.close();
    return take_samples(std::move(wav));
}

// What libsndfile makes of an input that is no 16-bit mono WAV file, in place of `wav`; `wav`
// stays as it is where libsndfile does not read it either.
io::Expected<void> Press::read_other_audio(io::File& input, formats::WavSamples& wav) {
    auto audio = read_audio(input, input_limit());
    switch (audio.status) {
    case AudioStatus::read_failed:
        return unreadable(path_, audio.error);
    case AudioStatus::ok:
        voice_.err << conversion_text(audio);
        wav = {formats::WavStatus::ok, std::move(audio.samples), audio.sample_rate};
        return {};
    case AudioStatus::too_many_channels:
        return io::refusal(io::Cause::bad_input,
                           "blockpress: '" + path_ + "' has " + std::to_string(audio.channels) +
                               " channels; at most " + std::to_string(kMaxAudioChannels) +
                               " are mixed down to mono\n",
                           io::Stream::err);
    case AudioStatus::no_library:
        voice_.err << "blockpress: other audio formats need " << kSndfileSoname
                   << " (libsndfile), which cannot be loaded: " << audio.reason << "\n";
        return {};
    case AudioStatus::unreadable:
        break;
    }
    voice_.err << "libsndfile does not read it either: " << audio.reason << "\n";
    return {};
}

std::size_t Press::min_samples() const {
    return searches() ? kMinInputSamples : kMinPlainInputSamples;
}

io::Expected<void> Press::take_samples(formats::WavSamples wav) {
    if (wav.status == formats::WavStatus::too_many_chunks)
        voice_.err << "Reason: no \"fmt \" and \"data\" chunks within the input's first 1,024 "
                      "chunks (or 64 MiB); gave up looking.\n";
    if (formats::is_structural_wav_error(wav.status)) {
        return fail("\nInput file is not a WAV file!\n");
    }
    if (wav.status != formats::WavStatus::ok) {
        explain_format(wav);
        return fail("\nInput file is not 16-bit PCM mono!\n");
    }
    // No audio plays at 0 Hz: such a header is broken, whatever the mode would do with the rate.
    if (wav.sample_rate == 0) {
        voice_.err << "Reason: its \"fmt \" chunk gives a sample rate of 0 Hz.\n";
        return fail("\nInput file is not a WAV file!\n");
    }
    input_sample_buffer_ = std::move(wav.samples);
    input_sample_rate_ = wav.sample_rate;
    if (input_sample_buffer_.size() < min_samples()) {
        return fail("\nInput file is too short!\n");
    }
    return {};
}

io::Expected<void> Press::resample_input() {
    if (input_sample_rate_ < kMinSampleRate || input_sample_rate_ > kMaxSampleRate)
        return io::refusal(io::Cause::bad_input, "\nInput sample rate " +
                                                     std::to_string(input_sample_rate_) +
                                                     " cannot be resampled!\n");
    if (input_sample_rate_ == *options_.rate) return {};
    // Only what can reach the encoder is resampled.
    std::size_t needed =
        resample_input_needed(kMaxInputSamples, input_sample_rate_, *options_.rate);
    if (input_sample_buffer_.size() > needed) input_sample_buffer_.resize(needed);
    auto resampled = resample(input_sample_buffer_, input_sample_rate_, *options_.rate);
    if (!resampled) {
        if (auto missing = resampler_missing())
            voice_.err << "blockpress: --rate needs " << kSoxrSoname
                       << " (libsoxr), which cannot be loaded: " << *missing << "\n";
        return fail("\nUnable to resample the input!\n");
    }
    input_sample_buffer_ = std::move(*resampled);
    // A short input at a much higher rate can shrink below what makes a sample, or to nothing:
    // an empty file without an end block.
    if (input_sample_buffer_.size() < min_samples()) return fail("\nInput file is too short!\n");
    return {};
}

// An input that is no WAV file at all: what its first bytes say it is, where they say so, and
// the options that read it through libsndfile. The WAV reader refused it, so a RIFF file is
// named by its container, not as a WAV file.
void Press::name_other_format(io::File& input) {
    std::array<std::uint8_t, kMagicSize> head{};
    std::size_t got = input.seek(0) ? input.read(head) : 0;
    const formats::SoundFormat* format = formats::sound_format_of(std::span(head).first(got));
    voice_.err << "blockpress: '" << path_ << "' is "
               << (format != nullptr ? format->container : "no WAV file")
               << "; -q, --as-heard and --rate read other formats: " << command_with_rate() << '\n';
}

// The run again with --rate 32000, on the paths the user gave.
std::string Press::command_with_rate() const {
    return "blockpress --rate 32000 " + path_ + (voice_.output ? " " + *voice_.output : "");
}

// What the WAV file holds instead, and the command that reads it as it is.
void Press::explain_format(const formats::WavSamples& wav) {
    std::string found = formats::describe_wav_format(wav);
    voice_.err << "blockpress: '" << path_ << "' holds " << (found.empty() ? "no PCM" : found)
               << "; " << command_with_rate()
               << " reads it as it is, mixes it down to mono and resamples it to 32000 Hz\n";
}

// Resamples, pads the front so that the loop starts a block, and keeps what the encoder takes.
io::Expected<void> Press::prepare_samples() {
    if (!options_.rate && input_sample_rate_ != kConsoleRate && input_sample_rate_ != 0)
        io::warn(voice_.err, "blockpress",
                 "'" + path_ + "' is sampled at " + std::to_string(input_sample_rate_) +
                     " Hz, not 32000 Hz: the sample will play at the wrong pitch. To "
                     "resample it: " +
                     command_with_rate());
    if (options_.rate) {
        if (auto resampled = resample_input(); !resampled) return resampled;
    }
    if (options_.loop) {
        std::size_t padding = (kBlockSamples - *options_.loop % kBlockSamples) % kBlockSamples;
        input_sample_buffer_.insert(input_sample_buffer_.begin(), padding, 0);
        loop_block_ = (*options_.loop + padding) / kBlockSamples;
    }
    std::size_t most = sound_limit();
    if (input_sample_buffer_.size() > most) {
        voice_.out << "\nWarning: Input file is too long, extra data will be truncated!\n";
        voice_.err << "blockpress: kept the first " << most << " samples (";
        if (most < kMaxInputSamples)
            voice_.err << (most + kBlockSamples - 1) / kBlockSamples
                       << (options_.loop ? " blocks, then the loop's first block again: "
                                         : " blocks, then silence and the end block: ");
        voice_.err << kMaxInputSamples / kBlockSamples
                   << " blocks, the most the game's sample space takes); the rest is dropped\n";
        input_sample_buffer_.resize(most);
    }
    if (!options_.loop) return {};
    if (auto inside = check_loop(); !inside) return inside;
    return make_loop_whole();
}

// The samples of sound a file may hold: the game's sample space, less the silence and the end
// block that follow the sound where every sample is to be played.
// With a loop the search encoders write its first block again after its last.
std::size_t Press::sound_limit() const {
    if (options_.loop && searches()) return kMaxInputSamples - kBlockSamples;
    if (options_.loop || !(searches() || options_.play_every_sample)) return kMaxInputSamples;
    return kMaxInputSamples - kBlockSamples - formats::kUnplayedBeforeEnd;
}

// The DSP plays a loop as whole blocks: one of another length is resampled so that it is
// whole blocks and its end leads into its start, or refused with --loop-exact. The length
// chosen is the nearest multiple of a block, or the one below where that would not fit.
io::Expected<void> Press::make_loop_whole() {
    std::size_t start = loop_block_ * kBlockSamples;
    std::size_t length = input_sample_buffer_.size() - start;
    if (length % kBlockSamples == 0) return {};
    if (options_.loop_exact)
        return io::refusal(io::Cause::bad_input,
                           io::format("blockpress: --loop-exact: the loop, %zu samples from sample "
                                      "%zu, is no whole number of %zu-sample blocks; give a loop "
                                      "of a multiple of %zu samples, or leave out --loop-exact "
                                      "to have it resampled\n",
                                      length, *options_.loop, kBlockSamples, kBlockSamples),
                           io::Stream::err);
    std::size_t nearest = std::max<std::size_t>(1, (length + kBlockSamples / 2) / kBlockSamples);
    for (std::size_t blocks : {nearest, nearest - 1}) {
        if (blocks == 0) break;
        auto whole = resample_loop(input_sample_buffer_, start, blocks * kBlockSamples);
        if (!whole) {
            if (auto missing = resampler_missing())
                voice_.err << "blockpress: a loop of no whole blocks needs " << kSoxrSoname
                           << " (libsoxr), which cannot be loaded: " << *missing << "\n";
            return fail("\nUnable to resample the input!\n");
        }
        std::size_t padding = (kBlockSamples - whole->loop_start % kBlockSamples) % kBlockSamples;
        if (padding + whole->samples.size() > sound_limit()) continue;
        whole->samples.insert(whole->samples.begin(), padding, 0);
        loop_block_ = (whole->loop_start + padding) / kBlockSamples;
        tell_loop_resampled(length, *whole);
        input_sample_buffer_ = std::move(whole->samples);
        return {};
    }
    return io::refusal(io::Cause::bad_input,
                       "blockpress: the loop cannot be resampled to whole blocks within the " +
                           std::to_string(sound_limit()) + " samples a sample may have\n",
                       io::Stream::err);
}

// The new lengths and rate, and what keeps the note in tune: the sample now takes `ratio`
// times as many samples for each period, so the game plays it at 1 / ratio times the pitch.
void Press::tell_loop_resampled(std::size_t length, const WholeLoop& whole) {
    std::uint32_t rate = options_.rate.value_or(input_sample_rate_);
    voice_.err << io::format(
        "blockpress: the loop, %zu samples from sample %zu, is no whole number of %zu-sample "
        "blocks: the sound is resampled so that it is %zu samples (%zu blocks) and its end "
        "leads into its start; the sample is %zu samples at %.1f Hz (%.6f times as many), so "
        "play it at %.6f times the pitch to keep the note in tune (its pitch correction times "
        "%.6f); --loop-exact refuses such a loop instead\n",
        length, *options_.loop, kBlockSamples, whole.loop_length, whole.loop_length / kBlockSamples,
        whole.samples.size(), rate * whole.ratio, whole.ratio, 1 / whole.ratio, 1 / whole.ratio);
}

// The loop block must be one that gets encoded: the default encoder drops a last partial
// block, the quality encoder pads it.
io::Expected<void> Press::check_loop() {
    std::size_t samples = input_sample_buffer_.size();
    std::size_t blocks =
        searches() ? (samples + kBlockSamples - 1) / kBlockSamples : samples / kBlockSamples;
    if (loop_block_ < blocks) return {};
    // The length as the user counts it: without the silence put in front of the loop.
    std::size_t padding = loop_block_ * kBlockSamples - *options_.loop;
    std::size_t encoded = std::min(blocks * kBlockSamples, samples) - padding;
    voice_.err << "blockpress: --loop " << *options_.loop << " is past the end: the sample has "
               << samples - padding << " samples, " << blocks << " blocks encoded (samples 0 to "
               << (encoded == 0 ? 0 : encoded - 1) << ")\n";
    return fail("\nLoop start is past the end of the sample!\n");
}

io::Expected<void> Press::encode() {
    if (!searches()) {
        // Up to 15 trailing samples that fill no whole block are dropped here, unless
        // silence follows the sound for the console to play it all, then a silent end block.
        if (options_.play_every_sample && !options_.loop)
            input_sample_buffer_.resize(
                (formats::blocks_before_end(input_sample_buffer_.size()) + 1) * kBlockSamples, 0);
        output_file_image_ = formats::encode_brr(input_sample_buffer_);
        warn_of_unplayed_end();
        // Every block uses filter 0, so the loop block needs no history: only the flag.
        if (options_.loop)
            output_file_image_[output_file_image_.size() - formats::kBrrBlockSize] |=
                formats::kBrrLoopFlag;
        return {};
    }
    formats::QualityOptions quality;
    if (options_.loop) quality.loop_start = loop_block_ * kBlockSamples;
    quality.pitch = options_.pitch;
    quality.top_pitch = options_.top_pitch;
    formats::Encoded encoded = options_.as_heard
                                   ? formats::encode_brr_as_heard(input_sample_buffer_, quality)
                                   : formats::encode_brr_quality(input_sample_buffer_, quality);
    // check_loop() refused every loop start that the encoders refuse.
    if (!encoded) return fail("\nLoop start is past the end of the sample!\n");
    // What is encoded, and played after the loop's last block: its first block again.
    if (options_.loop) {
        auto first =
            input_sample_buffer_.begin() + static_cast<std::ptrdiff_t>(loop_block_ * kBlockSamples);
        std::vector<std::int16_t> again(first, first + kBlockSamples);
        input_sample_buffer_.insert(input_sample_buffer_.end(), again.begin(), again.end());
    }
    const std::vector<std::uint8_t>& blocks = encoded.blocks;
    output_file_image_.assign(formats::kBrrPrefixSize, 0);
    formats::store_u16le(output_file_image_.data(), static_cast<std::uint32_t>(blocks.size()));
    output_file_image_.insert(output_file_image_.end(), blocks.begin(), blocks.end());
    return {};
}

// The default encoder's bytes stay as they always were: its end flag is on its last block of
// sound, which the console never plays, nor the samples just before it. Said when they are
// not silence.
void Press::warn_of_unplayed_end() {
    if (options_.loop || options_.play_every_sample) return;
    std::size_t blocks = input_sample_buffer_.size() / kBlockSamples;
    std::size_t end_block = (blocks - 1) * kBlockSamples;
    std::size_t first =
        end_block > formats::kUnplayedBeforeEnd ? end_block - formats::kUnplayedBeforeEnd : 0;
    auto tail = std::span(input_sample_buffer_).subspan(first);
    if (std::all_of(tail.begin(), tail.end(), [](std::int16_t s) { return s == 0; })) return;
    io::warn(voice_.err, "blockpress",
             "the console never plays the last " + std::to_string(tail.size()) +
                 " samples (from sample " + std::to_string(first) +
                 "): it falls silent as it reaches the block with the end flag, and up to 15 "
                 "samples that fill no block are dropped. To have every sample played: -q or "
                 "--as-heard, which end the sample with a silent block after the sound");
}

io::Expected<Pressed> Press::run() {
    using Step = io::Expected<void> (Press::*)();
    for (Step step : {&Press::read_input, &Press::prepare_samples, &Press::encode})
        if (auto done = (this->*step)(); !done) return done.refusal();
    std::optional<std::uint16_t> loop;
    if (options_.loop) {
        std::size_t block =
            searches() ? formats::encoded_loop_block(loop_block_ * kBlockSamples) : loop_block_;
        loop = static_cast<std::uint16_t>(block * formats::kBrrBlockSize);
    }
    return Pressed{std::move(output_file_image_), loop, std::move(input_sample_buffer_)};
}

} // namespace

io::Expected<Pressed> press(const std::string& path, const PressOptions& options,
                            const Voice& voice) {
    return Press(path, options, voice).run();
}

} // namespace encoder
