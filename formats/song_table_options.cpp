#include "formats/song_table_options.h"

#include "formats/game_layout.h"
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

} // namespace formats
