// BRR blocks decoded straight into a WAV file image. Decoding into a sample buffer and then
// building the image from it fills two buffers of up to 128 KiB where the output needs one,
// and in a run as short as blockthaw's the first touch of each page is a good part of the cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace formats {

enum class BrrDecoder {
    plain, // decode_brr
    dsp,   // decode_brr_dsp, as the console's chip plays it
};

// A file image in a buffer that may be longer than the file.
struct WavImage {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {buffer.get(), size}; }
};

// The same bytes as make_wav_file of the decoder's samples of these blocks (the blocks that
// follow the length prefix), with the decoder's stopping rules.
WavImage decode_brr_to_wav(std::span<const std::uint8_t> blocks, BrrDecoder decoder);

} // namespace formats
