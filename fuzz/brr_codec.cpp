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
// kBrrMaxDecodedBlocks; an incomplete block at the end is dropped.
std::size_t expected_blocks(std::span<const std::uint8_t> bytes) {
    std::size_t blocks = 0;
    for (std::size_t at = 0; at + formats::kBrrBlockSize <= bytes.size();
         at += formats::kBrrBlockSize) {
        if (blocks == formats::kBrrMaxDecodedBlocks) break;
        ++blocks;
        if (bytes[at] & formats::kBrrEndFlag) break;
    }
    return blocks;
}

void check_decoder(std::span<const std::uint8_t> bytes) {
    auto samples = formats::decode_brr(bytes);
    FUZZ_CHECK(samples.size() == expected_blocks(bytes) * formats::kBrrSamplesPerBlock);
}

void check_header(std::uint8_t byte, bool last) {
    formats::BrrHeader header = formats::parse_brr_header(byte);
    FUZZ_CHECK(header.end == last && !header.loop && header.filter == 0);
    FUZZ_CHECK(header.range <= formats::kBrrMaxEncodedRange);
}

// Filter 0 decodes each nibble to (s >> range) << range: the sample with its low `range` bits
// cleared, which is what the encoder's floor shift promises.
void check_round_trip(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = formats::load_s16le(&bytes[2 * i]);
    auto file = formats::encode_brr(samples);
    std::size_t blocks =
        std::min(samples.size() / formats::kBrrSamplesPerBlock, formats::kBrrMaxPrefixedBlocks);
    FUZZ_CHECK(file.size() == formats::kBrrPrefixSize + blocks * formats::kBrrBlockSize);
    FUZZ_CHECK(formats::load_u16le(file.data()) == blocks * formats::kBrrBlockSize);
    auto body = std::span(file).subspan(formats::kBrrPrefixSize);
    auto decoded = formats::decode_brr(body);
    std::size_t decodable = std::min(blocks, formats::kBrrMaxDecodedBlocks);
    FUZZ_CHECK(decoded.size() == decodable * formats::kBrrSamplesPerBlock);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t header = body[b * formats::kBrrBlockSize];
        check_header(header, b + 1 == blocks);
        if (b >= decodable) continue;
        unsigned range = formats::parse_brr_header(header).range;
        for (std::size_t i = 0; i < formats::kBrrSamplesPerBlock; ++i) {
            std::size_t n = b * formats::kBrrSamplesPerBlock + i;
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
