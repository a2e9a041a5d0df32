/*
 * Checks a song block's size against its header and length word, then gives a view of the covered
 * bytes and the channels that start inside them.
 */
#include "player/song_block.h"

#include "formats/bytes.h"

#include <string>

namespace player {

io::Expected<SongBlock> read_song_block(std::span<const std::uint8_t> block) {
    if (block.size() < formats::kSpcHeaderSize)
        return io::refusal(io::Cause::bad_input,
                           "the song block holds " + std::to_string(block.size()) +
                               " bytes, fewer than its 38-byte header",
                           io::Stream::err);
    std::size_t length = formats::load_u16le(&block[formats::kSpcLengthField]);
    // Bytes past the length word's count are accepted but left out: 100 bytes with a word of 80
    // give 80 bytes of data.
    if (length > block.size() || length < formats::kSpcHeaderSize)
        return io::refusal(io::Cause::bad_input,
                           "the song block's length word says " + std::to_string(length) +
                               " bytes, but it holds " + std::to_string(block.size()),
                           io::Stream::err);
    SongBlock song;
    // A view, not a copy: the caller's bytes must outlive the SongBlock.
    song.data = block.first(length);
    for (int channel = 0; channel < formats::kChannelCount; ++channel) {
        std::size_t start = formats::load_u16le(&block[formats::spc_start_field(channel)]);
        song.starts[channel] = start;
        // A start of 0, for example, leaves the channel out, though starts keeps the raw value.
        if (start >= formats::kSpcHeaderSize && start < length) song.channels.push_back(channel);
    }
    return song;
}

} // namespace player
