#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/brr_wav.h"
#include "formats/wav.h"
#include "tests/codec_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using codec_fixtures::brr_block;
using codec_fixtures::Bytes;
using codec_fixtures::cat;

Bytes repeated(const Bytes& block, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

Bytes image_of(const Bytes& blocks, formats::BrrDecoder decoder) {
    auto image = formats::decode_brr_to_wav(blocks, decoder);
    return Bytes(image.bytes().begin(), image.bytes().end());
}

// Decoding straight into the WAV image must give the bytes of the two steps it replaces, for
// each of the decoders' stopping rules and where the two decoders part (saturation, wrap).
TEST(BrrToWav, SameBytesAsDecodingThenWriting) {
    const Bytes loud = brr_block(0xCC, 0x77);  // range 12, filter 3: saturates, wraps on the chip
    const Bytes swing = brr_block(0xB8, 0x8F); // range 11, filter 2
    const Bytes end = brr_block(0xC1, 0x7F);   // end flag
    struct Case {
        const char* name;
        Bytes blocks;
    };
    const Case cases[] = {
        {"no input", {}},
        {"an incomplete block only", Bytes(formats::kBrrBlockSize - 1, 0x77)},
        {"whole blocks and a partial one", cat({loud, swing, loud, Bytes(4, 0x55)})},
        {"an end flag before more blocks", cat({swing, loud, end, loud, loud})},
        {"an end flag on the first block", cat({end, loud})},
        {"more blocks than are decoded",
         repeated(cat({loud, swing}), formats::kBrrMaxDecodedBlocks / 2 + 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image_of(c.blocks, formats::BrrDecoder::plain),
                  formats::make_wav_file(formats::decode_brr(c.blocks)));
        EXPECT_EQ(image_of(c.blocks, formats::BrrDecoder::dsp),
                  formats::make_wav_file(formats::decode_brr_dsp(c.blocks)));
    }
}

} // namespace
