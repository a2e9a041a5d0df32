#include "formats/brr_wav.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/bytes.h"
#include "formats/wav.h"

#include <algorithm>
#include <array>

namespace formats {

namespace {

constexpr std::size_t kBlockWavBytes = kBrrSamplesPerBlock * kWavBytesPerSample;

template <class History, class DecodeBlock>
WavImage decode_to_wav(std::span<const std::uint8_t> blocks, DecodeBlock decode_block) {
    std::size_t limit = decoded_block_limit(blocks.size());
    // Room for every block the decoder may reach, left unfilled: each byte of the file is
    // written below, and the pages past an early end flag are never touched.
    WavImage image{
        std::make_unique_for_overwrite<std::uint8_t[]>(kWavHeaderSize + limit * kBlockWavBytes)};
    std::uint8_t* out = image.buffer.get() + kWavHeaderSize;
    History history;
    std::array<std::int16_t, kBrrSamplesPerBlock> samples;
    std::size_t decoded = for_each_decoded_block(blocks, [&](BrrBlockBytes block, std::size_t) {
        decode_block(block, history, std::span(samples));
        for (std::int16_t s : samples) {
            store_u16le(out, static_cast<std::uint16_t>(s));
            out += kWavBytesPerSample;
        }
    });
    auto header = make_wav_header(static_cast<std::uint32_t>(decoded * kBrrSamplesPerBlock));
    std::copy(header.begin(), header.end(), image.buffer.get());
    image.size = kWavHeaderSize + decoded * kBlockWavBytes;
    return image;
}

} // namespace

WavImage decode_brr_to_wav(std::span<const std::uint8_t> blocks, BrrDecoder decoder) {
    if (decoder == BrrDecoder::dsp) return decode_to_wav<DspHistory>(blocks, decode_brr_block_dsp);
    return decode_to_wav<BrrHistory>(blocks, decode_brr_block);
}

} // namespace formats
