/*
 * Streams a render as WAV bytes: every sink first gets a header sized from the renderer's length,
 * then pieces of samples until the renderer gives no more frames. Bytes go out in file order and
 * the header is not revisited, so a sink needs no seeking.
 */
#include "player/wav_out.h"

#include "formats/bytes.h"

#include <vector>

namespace player {

namespace {

constexpr std::size_t kPieceFrames = 4096;
constexpr std::uint32_t kFmtSize = 16;
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kBits = 16;

void put_id(std::uint8_t* at, const char* id) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(id[i]);
}

// Resizing to the samples given lets one buffer serve every piece, and a short last piece leaves
// no stale bytes behind.
void store_pcm(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& bytes) {
    bytes.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        formats::store_u16le(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
}

} // namespace

std::array<std::uint8_t, kStereoWavHeaderSize> stereo_wav_header(std::uint64_t frames) {
    std::array<std::uint8_t, kStereoWavHeaderSize> h{};
    // Needs frames within kMostWavFrames, as the cast keeps only the low 32 bits.
    auto data = static_cast<std::uint32_t>(frames * kBytesPerFrame);
    put_id(&h[0], "RIFF");
    // 36 is the rest of the 44-byte header after this field: 32000 frames give 128000 data bytes
    // and 128036 here.
    formats::store_u32le(&h[4], 36 + data);
    put_id(&h[8], "WAVE");
    put_id(&h[12], "fmt ");
    formats::store_u32le(&h[16], kFmtSize);
    formats::store_u16le(&h[20], kPcm);
    formats::store_u16le(&h[22], kStereoChannels);
    formats::store_u32le(&h[24], kOutputRate);
    formats::store_u32le(&h[28], kOutputRate * kBytesPerFrame); // bytes a second
    formats::store_u16le(&h[32], kBytesPerFrame);               // bytes a frame
    formats::store_u16le(&h[34], kBits);
    put_id(&h[36], "data");
    formats::store_u32le(&h[40], data);
    return h;
}

bool render_wav(Renderer& renderer, const WavSinks& sinks,
                const std::function<void(std::uint64_t)>& progress) {
    // The header announces the whole length, so the renderer should come here with nothing
    // rendered yet.
    auto header = stereo_wav_header(renderer.length());
    if (!sinks.mix(header)) return false;
    for (const auto& stem : sinks.stems)
        if (stem && !stem(header)) return false;
    std::vector<std::int16_t> mix(kPieceFrames * kStereoChannels);
    std::array<std::vector<std::int16_t>, formats::kChannelCount> stem_pcm;
    std::array<std::span<std::int16_t>, formats::kChannelCount> stems;
    bool any_stem = false;
    for (std::size_t i = 0; i < stems.size(); ++i) {
        // Sized even where no stem is wanted, because render needs all eight spans as long as mix
        // once it is given stems.
        stem_pcm[i].resize(mix.size());
        stems[i] = stem_pcm[i];
        any_stem = any_stem || bool(sinks.stems[i]);
    }
    std::vector<std::uint8_t> bytes;
    while (std::size_t frames = renderer.render(mix, any_stem ? &stems : nullptr)) {
        store_pcm(std::span(mix).first(frames * kStereoChannels), bytes);
        if (!sinks.mix(bytes)) return false;
        for (std::size_t i = 0; i < stems.size(); ++i) {
            if (!sinks.stems[i]) continue;
            store_pcm(stems[i].first(frames * kStereoChannels), bytes);
            if (!sinks.stems[i](bytes)) return false;
        }
        // Reached only after the mix and every wanted stem took the piece.
        if (progress) progress(renderer.rendered());
    }
    return true;
}

} // namespace player
