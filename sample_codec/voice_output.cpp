/*
 * Renders a voice in two runs: voice_length counts the samples, then write_voice_wav plays the
 * voice again from the start and stores them. The count has to come first because the WAV header,
 * written ahead of the data, holds it. Both runs need the same blocks and plan to agree.
 */
#include "sample_codec/voice_output.h"

#include "formats/brr_dsp_interpolate.h"
#include "formats/bytes.h"
#include "formats/wav.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace sample_codec {

namespace {

// The release after a key-off falls from at most 0x7FF by 8 a sample, two samples at most
// after the key-off is asked for.
constexpr std::uint64_t kReleaseSamples = 2 + 0x800 / 8 + 1;
constexpr std::size_t kPieceSamples = 32768;

// The most samples to render. A voice without a loop gets no bound here, since it ends by itself.
std::uint64_t sample_limit(const formats::DspVoice& voice, const VoicePlan& plan) {
    if (plan.samples) return *plan.samples;
    if (!voice.loops()) return std::numeric_limits<std::uint64_t>::max();
    std::uint64_t once = formats::interpolated_length(voice.sample_length() + voice.loop_length(),
                                                      plan.setting.pitch);
    // Leaves room for the release to be heard: a key-off at sample 32000 extends the limit to at
    // least 32259.
    if (plan.setting.key_off) once = std::max(once, *plan.setting.key_off + kReleaseSamples);
    return once;
}

} // namespace

std::uint64_t voice_length(std::span<const std::uint8_t> blocks, const VoicePlan& plan) {
    formats::DspVoice voice(blocks, plan.setting);
    std::uint64_t limit = sample_limit(voice, plan), count = 0;
    // A looping voice plays the time asked for, unless a key-off releases it to silence first.
    if (plan.samples && voice.loops() && !plan.setting.key_off) return limit;
    while (count < limit && voice.next()) ++count;
    return count;
}

io::OutputResult write_voice_wav(const std::string& path, std::span<const std::uint8_t> blocks,
                                 const VoicePlan& plan, std::uint64_t count) {
    return io::replace_file(path, [&](io::PendingFile& file) {
        auto header = formats::make_wav_header(static_cast<std::uint32_t>(count));
        io::OutputResult result = file.write(header);
        formats::DspVoice voice(blocks, plan.setting);
        std::vector<std::uint8_t> piece;
        // Reserved once at full size, so the later resizes do not reallocate.
        piece.reserve(kPieceSamples * formats::kWavBytesPerSample);
        // A failed write ends the loop, and its result is the one returned.
        for (std::uint64_t left = count; result && left > 0;) {
            // A count of 70000 is written as pieces of 32768, 32768 and 4464 samples.
            auto samples = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSamples));
            piece.resize(samples * formats::kWavBytesPerSample);
            // The voice carries on from piece to piece; if it ends early, zeros keep the data as
            // long as the header says.
            for (std::size_t i = 0; i < samples; ++i)
                formats::store_u16le(&piece[i * 2],
                                     static_cast<std::uint16_t>(voice.next().value_or(0)));
            result = file.write(piece);
            left -= samples;
        }
        return result;
    });
}

} // namespace sample_codec
