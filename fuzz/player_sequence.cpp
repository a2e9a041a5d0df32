// The sequence player on any block: the input after its first byte is the SPC data block,
// its length word and channel starts set so that they lie inside it (the first byte picks
// which channels there are). Reading it must end, in bounded time, with notes that lie in
// time order, each with a positive length and a row of the octave; rendering a fifth of a
// second of it must give exactly that many frames, and the MIDI file must be made.
#include "fuzz/fuzz_support.h"

#include "formats/brr.h"
#include "formats/bytes.h"
#include "player/midi_out.h"
#include "player/render.h"

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kHeader = 38;
constexpr std::int64_t kUntil = 50'000; // units: a song of about 17 minutes at t120

Bytes block_of(const std::uint8_t* data, std::size_t size) {
    Bytes block(kHeader);
    block.insert(block.end(), data + 1, data + size);
    block.push_back(0xEB);
    formats::store_u16le(&block[0], static_cast<std::uint32_t>(block.size()));
    std::size_t body = block.size() - kHeader;
    for (int c = 0; c < 8; ++c) {
        bool present = (data[0] >> c) & 1;
        std::size_t start = present ? kHeader + (c * 37 + size) % body : block.size();
        formats::store_u16le(&block[6 + 2 * c], static_cast<std::uint32_t>(start));
    }
    return block;
}

void check_sequence(const player::Sequence& s) {
    for (std::size_t i = 0; i < s.notes.size(); ++i) {
        const player::Note& n = s.notes[i];
        FUZZ_CHECK(n.length > 0 && n.start >= 0 && n.row >= 0 && n.row < 12);
        FUZZ_CHECK(n.channel >= 0 && n.channel < 8);
        FUZZ_CHECK(i == 0 || s.notes[i - 1].start <= n.start);
    }
    for (std::size_t i = 1; i < s.tempos.size(); ++i)
        FUZZ_CHECK(s.tempos[i - 1].start <= s.tempos[i].start);
}

player::Instruments instruments() {
    std::vector<std::int16_t> pcm(64, 1000);
    player::PlayerSample sample{formats::encode_brr(pcm), 0, 0x1000, 0x8FE0};
    player::Instruments in;
    for (int slot = 0; slot < 16; ++slot) in.record[2 * slot] = 1;
    in.samples[1] = sample;
    return in;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Bytes block = block_of(data, size);
    player::SequenceOptions options;
    options.until = kUntil;
    auto sequence = player::read_sequence(block, options);
    FUZZ_CHECK(sequence);
    check_sequence(*sequence);
    FUZZ_CHECK(player::midi_file(*sequence, {}));
    player::RenderOptions render;
    render.seconds = 0.2;
    auto renderer = player::Renderer::make(block, instruments(), render);
    if (!renderer) return 0; // an instrument id outside 32..47
    std::vector<std::int16_t> mix(2 * 1024);
    std::uint64_t frames = 0;
    while (std::size_t n = (*renderer)->render(mix)) frames += n;
    FUZZ_CHECK(frames == 6400);
    return 0;
}
