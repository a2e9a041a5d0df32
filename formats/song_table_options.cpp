/*
 * Compares numbers given on the command line with the game layout, or with the text they were
 * typed as, and words what the user should be told. Nothing is printed here: apply_game_layout
 * returns an error, the others return text, or nothing where there is no cause for a warning.
 */
#include "formats/song_table_options.h"

#include "formats/game_layout.h"
#include "io/cli.h"
#include "io/text_format.h"

namespace formats {

io::Expected<void> apply_game_layout(std::int32_t& spc, std::int32_t& instrument,
                                     std::int32_t& drum) {
    auto mismatch = settle_game_layout(spc, instrument, drum);
    if (!mismatch) return {};
    return io::refusal(
        io::Cause::command_line,
        io::format("\nThe game layout (-L) has this table at 0x%llX, not at 0x%X (%s).\n",
                   static_cast<unsigned long long>(mismatch->layout), unsigned(mismatch->given),
                   mismatch->option));
}

std::optional<std::string> index_reduced(std::string_view option, std::string_view typed,
                                         std::int32_t value) {
    // Negative values are reduced too: -1 becomes 0xFFFFFFFF as unsigned, which is song FF.
    if (value >= 0 && value <= 0xFF) return std::nullopt;
    return io::format("%.*s %.*s is song %02X (its low 8 bits)", int(option.size()), option.data(),
                      int(typed.size()), typed.data(), unsigned(std::uint32_t(value) & 0xFF));
}

namespace {

constexpr std::uint64_t kRoundOffset = 0x1000; // hexadecimal offsets are mostly written so

bool decimal_digits(std::string_view text) {
    // A single digit means the same in both bases, so it takes two to be misread.
    return text.size() >= 2 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::optional<std::string> offset_misread(std::string_view option, std::string_view typed,
                                          std::int64_t value,
                                          std::optional<std::int64_t> music_begins) {
    // Eight digits read as hexadecimal still fit; more can be no offset of a ROM image.
    constexpr std::size_t kMostHexDigits = 8;
    // These two tests also keep std::stoull from throwing: it gets at least two digits and at most
    // eight.
    if (!decimal_digits(typed) || typed.size() > kMostHexDigits) return std::nullopt;
    const std::uint64_t as_hex = std::stoull(std::string(typed), nullptr, 16);
    // 80000 qualifies: 0x80000 is a multiple of 0x1000, while the decimal value, 0x13880, is not.
    const bool round = as_hex % kRoundOffset == 0 && std::uint64_t(value) % kRoundOffset != 0;
    const bool below_music = music_begins && value < *music_begins;
    if (!round && !below_music) return std::nullopt;
    // The music is named only when roundness did not decide; below_music then holds, so
    // `music_begins` has a value.
    std::string where = round ? std::string()
                              : io::format(", below the image's music (0x%llX on)",
                                           static_cast<unsigned long long>(*music_begins));
    return io::format("%.*s %.*s is 0x%llX%s; write 0x%.*s for hexadecimal", int(option.size()),
                      option.data(), int(typed.size()), typed.data(),
                      static_cast<unsigned long long>(value), where.c_str(), int(typed.size()),
                      typed.data());
}

std::string as_typed(std::string_view noun, std::string_view typed, int index) {
    std::string dumped = io::format("%02X", unsigned(index));
    // Text that already reads as the dump's number is not repeated. "10" for index 10 gives "10
    // (0A)", but for index 16 just "10"; "0x12C" for index 0x2C differs from it and shows both.
    bool same = typed.empty() || typed == dumped ||
                (typed.size() == 1 && typed[0] - '0' == index) ||
                (typed.starts_with("0x") && io::option_number(typed) == index);
    return std::string(noun) + " " + (same ? dumped : std::string(typed) + " (" + dumped + ")");
}

std::string song_as_typed(std::string_view typed, int index) {
    return as_typed("song", typed, index);
}

} // namespace formats
