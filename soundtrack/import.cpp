/*
 * Turns a MIDI file into a score in memory and, for the import command, writes it out and prints
 * the report. A build can import a song through the same reading step without a score file being
 * written. The first step that fails ends the run with its refusal, so the report appears only
 * once the score is in place.
 */
#include "soundtrack/import.h"

#include "midi_import/midi_file.h"

#include "io/file_io.h"
#include "io/output_file.h"
#include "io/text_format.h"

#include <span>

namespace soundtrack {

io::Expected<midi_import::Imported> import_file(const std::string& path,
                                                const midi_import::ImportOptions& options) {
    io::WholeText read = io::read_whole_text(path, midi_import::kMaxFileBytes);
    // Tested before the missing text, so that an oversized file is told as bad input and not as
    // unreadable.
    if (read.failure.step == io::ReadStep::too_large)
        return io::refusal(io::Cause::bad_input,
                           io::format("soundtrack: %s: it is larger than %zu bytes; a MIDI file "
                                      "of a song is far smaller\n",
                                      path.c_str(), midi_import::kMaxFileBytes),
                           io::Stream::err);
    if (!read.text)
        return io::refusal(io::Cause::unreadable,
                           io::format("soundtrack: cannot read the MIDI file '%s'\n", path.c_str()),
                           path, read.failure.error, io::Stream::err);
    // A view into the text just read, which must stay alive until the import returns.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(read.text->data()),
                                        read.text->size());
    return midi_import::import_song(bytes, path, options);
}

io::Outcome import_midi(const Settings& settings, std::ostream& out, std::ostream&) {
    auto imported = import_file(settings.midi_file, settings.import);
    if (!imported) return imported.refusal();
    const std::string& score = imported->score;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(score.data()),
                                        score.size());
    io::OutputResult written = io::replace_file(settings.output, bytes);
    if (!written)
        return io::refusal(
            io::Cause::unwritable,
            io::format("soundtrack: cannot write the score '%s'\n", settings.output.c_str()),
            settings.output, written.failure->error, io::Stream::err);
    // quiet drops the report alone; refusals are still returned.
    if (!settings.quiet) out << midi_import::report_text(imported->report);
    return io::kSuccess;
}

} // namespace soundtrack
