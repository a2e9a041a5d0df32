/*
 * Gives each program a song plays an instrument slot in two passes: the user's choices first, then
 * the remaining programs in ascending order on the slots still free.
 */
#include "midi_import/instruments.h"

#include "io/text_format.h"

#include <array>

namespace midi_import {

std::string program_name(int program) {
    return program == kDrumProgram ? std::string("drums") : io::format("program %d", program);
}

io::Expected<std::map<int, Instrument>>
place_instruments(const std::set<int>& programs, const std::vector<InstrumentChoice>& choices) {
    std::map<int, Instrument> placed;
    std::array<bool, kLastSlot - kFirstSlot + 1> taken{};
    for (const InstrumentChoice& c : choices) {
        if (!programs.contains(c.program)) continue; // a choice for a program not played
        placed[c.program] = {c.slot, c.sample, true};
        // c.slot must lie in 32 to 47, as read_instrument ensures, because it makes the index
        // here. Two programs may choose one slot, which is how more than 16 can fit.
        taken[c.slot - kFirstSlot] = true;
    }
    std::size_t next = 0;
    for (int program : programs) {
        if (placed.contains(program)) continue;
        while (next < taken.size() && taken[next]) ++next;
        if (next == taken.size())
            return io::refusal(io::Cause::bad_input,
                               io::format("soundtrack: the song plays %zu programs; a score has "
                                          "16 instruments (32 to 47): give programs the same "
                                          "slot with --instrument PROGRAM=SLOT:SAMPLE\n",
                                          programs.size()),
                               io::Stream::err);
        int slot = kFirstSlot + static_cast<int>(next);
        // With only slot 32 chosen, the first program left over gets slot 33 and sample 2.
        placed[program] = {slot, slot - kFirstSlot + 1, false};
        taken[next] = true;
    }
    return placed;
}

} // namespace midi_import
