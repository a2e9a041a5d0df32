// The score compiler on arbitrary score bytes under arbitrary options. Every input is compiled
// in memory and, when it compiles, its block is checked for consistency and its writes are
// applied to an in-memory ROM image; one input in eight also goes through the whole program
// on real files, which must fail without changing a byte or succeed with exactly the image
// (or the individual files) that the in-memory compile predicts.
//
// Input: kOptionBytes of options (see Case), then the score.
#include "fuzz/fuzz_support.h"

#include "game_image/song_parts.h"
#include "score/compiler.h"
#include "scorewright/scorewright.h"
#include "scorewright/target.h"

#include "formats/bytes.h"
#include "formats/driver_byte_code.h"
#include "formats/spc_layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using score::Compiler;
using score::Song;
using scorewright::Settings;

constexpr std::size_t kOptionBytes = 10;
// Room for a block of 65,535 bytes; offsets reach twice as far, so some writes do not fit.
constexpr std::int64_t kImageSize = 0x20000;
constexpr int kOffsetScale = 2;              // a 16-bit option value times this is an offset
constexpr unsigned kWholeProgramMask = 0x1C; // option bits that pick the whole-program run
using formats::kChannelEnd;
using formats::kChannelJump;
using formats::kLoopEnd;
using formats::kLoopExit;
constexpr int kJumpSize = formats::kChannelJumpSize;
constexpr int kExitFieldAfterOpcode = 2; // 0xF5, count byte, then the field

struct Case {
    Settings settings;
    bool whole_program = false;
    bool hex_numbers = false; // how the whole-program run spells its option values
    std::string score;
};

// flags: bit 0 individual files, bit 1 drum set table, bits 2-4 all clear: whole program,
// bit 5 hexadecimal option values. Then the SPC index and four 16-bit offsets: SPC data,
// instrument table, drum set table, SPC pointer table.
Case decode_case(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, kOptionBytes> o{};
    std::copy_n(data, std::min(size, kOptionBytes), o.begin());
    Case k;
    Settings& s = k.settings;
    s.individual_file = (o[0] & 0x01) != 0;
    bool drums = (o[0] & 0x02) != 0;
    k.whole_program = (o[0] & kWholeProgramMask) == 0;
    k.hex_numbers = (o[0] & 0x20) != 0;
    s.spc_index = o[1];
    s.spc_offset = kOffsetScale * formats::load_u16le(&o[2]);
    s.instrument_table_offset = kOffsetScale * formats::load_u16le(&o[4]);
    s.drum_table_offset = drums ? kOffsetScale * formats::load_u16le(&o[6]) : -1;
    s.spc_table_offset = kOffsetScale * formats::load_u16le(&o[8]);
    if (s.individual_file)
        s.spc_offset = s.instrument_table_offset = s.drum_table_offset = s.spc_table_offset = 0;
    if (size > kOptionBytes)
        k.score.assign(reinterpret_cast<const char*>(data) + kOptionBytes, size - kOptionBytes);
    return k;
}

// An image whose every byte is known and most are not zero, so cleared records show.
const Bytes& original_image() {
    static const Bytes image = [] {
        Bytes bytes(kImageSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 31 + 7);
        return bytes;
    }();
    return image;
}

// ---- The block ------------------------------------------------------------------------

int channel_of(const formats::ChannelStarts& starts, int channels, std::int32_t position) {
    int k = 0;
    while (k + 1 < channels && position >= starts[k + 1]) ++k;
    return k;
}

void check_channel_end(const Song& song, int k, std::int32_t begin, std::int32_t end) {
    const Bytes& b = song.block;
    std::int32_t loop = song.channels[std::size_t(k)].loop;
    FUZZ_CHECK(begin < end);
    if (loop == 0) {
        FUZZ_CHECK(b[end - 1] == kChannelEnd);
        return;
    }
    FUZZ_CHECK(end - begin >= kJumpSize && b[end - kJumpSize] == kChannelJump);
    std::int32_t target = formats::load_u16le(&b[end - 2]);
    FUZZ_CHECK(target == loop);
    FUZZ_CHECK(target >= begin && target < end);
}

// Each exit's field holds the position right past an 0xE3 that lies ahead of it in the
// same channel.
void check_exits(const Bytes& b, const std::vector<std::int32_t>& exit_fields,
                 const formats::ChannelStarts& starts, int channels) {
    auto length = static_cast<std::int32_t>(b.size());
    for (std::int32_t field : exit_fields) {
        FUZZ_CHECK(field >= formats::kSpcHeaderSize + kExitFieldAfterOpcode);
        FUZZ_CHECK(field + 2 <= length && b[field - kExitFieldAfterOpcode] == kLoopExit);
        std::int32_t after_end = formats::load_u16le(&b[field]);
        FUZZ_CHECK(after_end > field + 2 && after_end <= length);
        FUZZ_CHECK(b[after_end - 1] == kLoopEnd);
        FUZZ_CHECK(channel_of(starts, channels, field) ==
                   channel_of(starts, channels, after_end - 1));
    }
}

void check_block(const Song& song, std::int32_t score_pos,
                 const std::vector<std::int32_t>& exit_fields) {
    const Bytes& b = song.block;
    auto length = static_cast<std::int32_t>(b.size());
    FUZZ_CHECK(length == score_pos && length <= formats::kMaxBlockLength);
    FUZZ_CHECK(formats::load_u16le(&b[0]) == length);
    FUZZ_CHECK(formats::load_u16le(&b[formats::kSpcFirstStartField]) == formats::kSpcHeaderSize);
    FUZZ_CHECK(formats::load_u16le(&b[4]) == length);
    formats::ChannelStarts starts{};
    for (int k = 0; k < formats::kChannelCount; ++k) {
        starts[k] = formats::load_u16le(&b[6 + 2 * k]);
        FUZZ_CHECK(formats::load_u16le(&b[22 + 2 * k]) == starts[k]);
    }
    int channels = int(song.channels.size());
    std::int32_t expected_begin = formats::kSpcHeaderSize;
    for (int k = 0; k < formats::kChannelCount; ++k) {
        if (k >= channels) {
            FUZZ_CHECK(starts[k] == length);
            continue;
        }
        FUZZ_CHECK(starts[k] == expected_begin); // back to back, ascending from 38
        std::int32_t end = k + 1 < channels ? starts[k + 1] : length;
        check_channel_end(song, k, starts[k], end);
        expected_begin = end;
    }
    FUZZ_CHECK(expected_begin == length);
    check_exits(b, exit_fields, starts, channels);
}

// ---- The image ------------------------------------------------------------------------

// The writes as the program performs them: coalesced regions. They must be disjoint and
// ascending, and end with the same bytes as the raw writes applied one after another.
Bytes apply_writes(const Song& song, const Settings& s) {
    auto writes = game_image::song_parts(song, scorewright::song_address(s)).writes;
    auto regions = game_image::coalesce(writes);
    Bytes in_order = original_image();
    for (const auto& w : writes)
        std::copy(w.bytes.begin(), w.bytes.end(), in_order.begin() + w.offset);
    Bytes image = original_image();
    std::int64_t previous_end = -1;
    for (const auto& r : regions) {
        FUZZ_CHECK(r.offset > previous_end && !r.bytes.empty());
        previous_end = r.offset + std::int64_t(r.bytes.size());
        std::copy(r.bytes.begin(), r.bytes.end(), image.begin() + r.offset);
    }
    FUZZ_CHECK(image == in_order);
    return image;
}

// The program's status for this score and these options, the song when it compiled, and in
// ROM mode the image it leaves when it succeeds; every failure must leave the image as it was.
struct Prediction {
    int status;
    std::optional<Song> song;
    std::optional<Bytes> image;
};

Prediction compile_in_memory(Compiler& c, const Settings& s) {
    if (score::compile_song(c) != 0) return {1, std::nullopt, std::nullopt};
    const std::int32_t score_pos = c.score_pos;
    const std::vector<std::int32_t> exit_fields = c.exit_fields;
    Prediction p{-1, score::take_song(std::move(c)), std::nullopt};
    const Song& song = *p.song;
    const game_image::SongAddress address = scorewright::song_address(s);
    const game_image::SongParts parts = game_image::song_parts(song, address);
    if (!game_image::check_length(song)) return p;
    if (!s.individual_file && !game_image::check_inside(parts.parts, kImageSize)) return p;
    check_block(song, score_pos, exit_fields);
    if (!s.individual_file && !game_image::check_reach(address)) return p;
    if (!s.individual_file && !game_image::check_apart(parts.parts)) return p;
    p.status = 0;
    if (!s.individual_file) p.image = apply_writes(song, s);
    return p;
}

// ---- The whole program ----------------------------------------------------------------

std::string number(std::int64_t value, bool hex) {
    char text[32];
    std::snprintf(text, sizeof text, hex ? "0x%llX" : "%lld", static_cast<long long>(value));
    return text;
}

std::vector<std::string> arguments(const Case& k) {
    const Settings& s = k.settings;
    std::vector<std::string> args = {"-m", "score.mml", "-i", number(s.spc_index, k.hex_numbers)};
    if (s.individual_file) {
        args.push_back("-f");
        return args;
    }
    auto add = [&](const char* option, std::int32_t value) {
        args.push_back(option);
        args.push_back(number(value, k.hex_numbers));
    };
    args.insert(args.end(), {"-r", "rom.bin"});
    add("-I", s.instrument_table_offset);
    add("-S", s.spc_table_offset);
    add("-o", s.spc_offset);
    if (s.drum_table_offset >= 0) add("-d", s.drum_table_offset);
    return args;
}

void check_song_files(const std::optional<Song>& song, const Settings& s, int status) {
    std::string base = formats::song_base_name(static_cast<unsigned>(s.spc_index));
    if (status != 0) {
        FUZZ_CHECK(std::filesystem::is_empty("out/spc")); // no song files, no temporaries
        return;
    }
    FUZZ_CHECK(song.has_value());
    FUZZ_CHECK(fuzz::read_file(base) == song->block);
    FUZZ_CHECK(fuzz::read_file(base + ".instrument") ==
               Bytes(song->instrument_record.begin(), song->instrument_record.end()));
    FUZZ_CHECK(fuzz::read_file(base + ".drum") ==
               Bytes(song->drum_record.begin(), song->drum_record.end()));
    fuzz::empty_directory("out/spc");
}

void run_whole_program(const Case& k, const Prediction& predicted) {
    fuzz::write_file("score.mml", reinterpret_cast<const std::uint8_t*>(k.score.data()),
                     k.score.size());
    if (!k.settings.individual_file) fuzz::write_file("rom.bin", original_image());
    fuzz::NullStream out;
    int status = scorewright::run(arguments(k), out);
    FUZZ_CHECK(status == predicted.status);
    if (k.settings.individual_file) {
        check_song_files(predicted.song, k.settings, status);
    } else {
        FUZZ_CHECK(fuzz::read_file("rom.bin") == predicted.image.value_or(original_image()));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Case k = decode_case(data, size);
    fuzz::NullStream out;
    Compiler c(out, k.score);
    Prediction predicted = compile_in_memory(c, k.settings);
    if (k.whole_program) run_whole_program(k, predicted);
    return 0;
}
