/*
 * Turns a song's block into MIDI bytes in memory: the block is read into a sequence, the sequence
 * into a file image, and only then is anything written, to a stream or over a file. A failure in
 * either of the first two steps returns a refusal before the output is touched.
 */
#include "soundtrack/midi.h"

#include "soundtrack/play_settings.h"

#include "io/output_file.h"
#include "io/text_format.h"
#include "player/midi_out.h"

namespace soundtrack {

namespace {

// What the channels asked for hold that the stream does not carry, as play lists it.
std::vector<player::NotPlayed> not_played(const player::Sequence& s,
                                          const player::RenderOptions& o) {
    std::vector<player::NotPlayed> list;
    // Channels whose plays flag is off are passed over, so what they hold is neither listed nor
    // makes --strict refuse.
    for (const auto& u : s.unmodelled)
        if (o.plays[u.channel])
            list.push_back({u.channel,
                            io::format("%s (0x%02X)", u.token.c_str(), unsigned(u.opcode)),
                            u.count});
    return list;
}

} // namespace

io::Outcome write_midi(const Settings& s, const PlaySource& source,
                       const player::RenderOptions& options, std::ostream& out, std::ostream& err) {
    auto sequence =
        player::read_sequence(source.block, options.assumptions.sequence_options(options.loops));
    if (!sequence)
        return io::refusal(io::Cause::bad_input, "soundtrack: " + sequence.refusal().message + "\n",
                           io::Stream::err);
    std::string listed = not_played_text(not_played(*sequence, options), sequence->cut);
    if (s.strict && !listed.empty())
        return io::refusal(io::Cause::bad_input,
                           listed + "soundtrack: --strict: the song holds what the player does "
                                    "not play; nothing written\n",
                           io::Stream::err);
    player::MidiOptions midi{options.assumptions, options.plays, options.from};
    auto bytes = player::midi_file(*sequence, midi);
    if (!bytes) {
        // The refusal is copied whole, so its cause survives and only the message gains the prefix
        // and line end.
        io::Refusal refusal = bytes.refusal();
        refusal.message = "soundtrack: " + refusal.message + "\n";
        return refusal;
    }
    if (s.output == "-") {
        out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    } else if (auto done = io::replace_file(s.output, *bytes); !done) {
        return io::refusal(io::Cause::unwritable,
                           io::format("soundtrack: cannot write '%s'\n", s.output.c_str()),
                           s.output, done.failure->error, io::Stream::err);
    }
    // Reached only after a finished write. The notice goes to err because out may be carrying the
    // MIDI bytes themselves.
    err << listed;
    return io::kSuccess;
}

} // namespace soundtrack
