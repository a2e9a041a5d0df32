/*
 * Walks a block's eight channels one after another, each from its own start to a 0xEB byte or the
 * block's end. Notes and tempos therefore come out grouped by channel, not sorted by time. Time,
 * octave, slot and volume start afresh for each channel.
 */
#include "tests/support/heard_song.h"

#include <array>
#include <cstddef>

namespace support {

namespace {

constexpr std::array<std::int64_t, 14> kDurationUnits{192, 96, 64, 72, 48, 32, 36,
                                                      24,  16, 12, 8,  6,  4,  3};
constexpr std::size_t kStarts = 6; // the header's eight channel starts
constexpr int kTieRow = 12, kRestRow = 13, kRowCodes = 14;

} // namespace

Heard hear_block(const std::vector<std::uint8_t>& block) {
    Heard heard;
    // A block too short for all eight starts gives an empty result, with foreign still 0.
    if (block.size() < kStarts + 16) return heard;
    for (int ch = 0; ch < 8; ++ch) {
        // Low byte first: 0x34 0x12 gives 0x1234. A start past the end yields no notes.
        std::size_t pos = block[kStarts + 2 * ch] | block[kStarts + 2 * ch + 1] << 8;
        std::int64_t at = 0;
        int octave = 4, slot = 0, volume = 0;
        // An index, since push_back may move the notes; after a rest it is -1, so a tie only
        // advances time.
        std::ptrdiff_t last = -1; // the note a tie lengthens
        auto argument = [&] { return pos < block.size() ? block[pos++] : 0; };
        while (pos < block.size() && block[pos] != 0xEB) {
            std::uint8_t b = block[pos++];
            if (b < 0xC4) {
                // For example, 31 is row 2, column 3: 72 units, or 24 ticks.
                int row = b / kRowCodes;
                std::int64_t units = kDurationUnits[b % kRowCodes];
                if (row == kTieRow && last >= 0) heard.notes[last].length += units;
                if (row < kTieRow) {
                    heard.notes.push_back({ch, at, units, octave, row, slot, volume});
                    last = static_cast<std::ptrdiff_t>(heard.notes.size()) - 1;
                }
                if (row == kRestRow) last = -1;
                at += units;
            } else if (b == 0xD6) {
                octave = argument();
            } else if (b == 0xD7) {
                --octave;
            } else if (b == 0xD8) {
                ++octave;
            } else if (b == 0xDC) {
                slot = argument();
            } else if (b == 0xC4) {
                volume = argument();
            } else if (b == 0xF0) {
                heard.tempos.push_back({at, argument()});
            } else {
                ++heard.foreign;
            }
        }
    }
    return heard;
}

} // namespace support
