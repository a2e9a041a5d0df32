// The BRR codec, both ways on every input: the bytes as the blocks of a sample file (after
// its length prefix), and the bytes as 16-bit samples to encode and decode again.
#include "fuzz/fuzz_support.h"

#include "formats/brr.h"
#include "formats/bytes.h"

#include <algorithm>
#include <span>
#include <vector>

namespace {

// Blocks the decoder takes: whole blocks up to the first end flag (included), at most
// brr_max_decoded_blocks; an incomplete block at the end is dropped.
std::size_t expected_blocks(std::span<const std::uint8_t> bytes) {
    std::size_t blocks = 0;
    for (std::size_t at = 0; at + formats::brr_block_size <= bytes.size();
         at += formats::brr_block_size) {
        if (blocks == formats::brr_max_decoded_blocks) break;
        ++blocks;
        if (bytes[at] & formats::brr_end_flag) break;
    }
    return blocks;
}

void check_decoder(std::span<const std::uint8_t> bytes) {
    auto samples = formats::decode_brr(bytes);
    FUZZ_CHECK(samples.size() == expected_blocks(bytes) * formats::brr_samples_per_block);
}

void check_header(std::uint8_t byte, bool last) {
    formats::BrrHeader header = formats::parse_brr_header(byte);
    FUZZ_CHECK(header.end == last && !header.loop && header.filter == 0);
    FUZZ_CHECK(header.range <= formats::brr_max_encoded_range);
}

// Filter 0 decodes each nibble to (s >> range) << range: the sample with its low `range` bits
// cleared, which is what the encoder's floor shift promises.
void check_round_trip(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = formats::load_s16le(&bytes[2 * i]);
    auto file = formats::encode_brr(samples);
    std::size_t blocks =
        std::min(samples.size() / formats::brr_samples_per_block, formats::brr_max_prefixed_blocks);
    FUZZ_CHECK(file.size() == formats::brr_prefix_size + blocks * formats::brr_block_size);
    FUZZ_CHECK(formats::load_u16le(file.data()) == blocks * formats::brr_block_size);
    auto body = std::span(file).subspan(formats::brr_prefix_size);
    auto decoded = formats::decode_brr(body);
    std::size_t decodable = std::min(blocks, formats::brr_max_decoded_blocks);
    FUZZ_CHECK(decoded.size() == decodable * formats::brr_samples_per_block);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t header = body[b * formats::brr_block_size];
        check_header(header, b + 1 == blocks);
        if (b >= decodable) continue;
        unsigned range = formats::parse_brr_header(header).range;
        for (std::size_t i = 0; i < formats::brr_samples_per_block; ++i) {
            std::size_t n = b * formats::brr_samples_per_block + i;
            // (s >> range) << range, as a multiplication so that no negative value is shifted
            std::int32_t kept = (samples[n] >> range) * (std::int32_t{1} << range);
            FUZZ_CHECK(decoded[n] == kept);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    check_decoder(bytes);
    check_round_trip(bytes);
    return 0;
}
