/*
 * Compiles the score in memory and returns the first reason to refuse it: a failed compile, then a
 * warning, then a song that is too long. The first two are worded as importer faults, while the
 * last tells the user to leave parts out.
 */
#include "midi_import/score_check.h"

#include "score/compiler.h"

#include "formats/spc_layout.h"
#include "io/text_format.h"

#include <sstream>

namespace midi_import {

std::optional<std::string> score_fault(const std::string& score) {
    std::ostringstream messages;
    score::Compiler c(messages, score);
    c.quiet = true;
    if (score::compile_song(c) != 0)
        return "the score it makes does not compile (an importer fault): " + messages.str();
    for (const score::Diagnostic& d : c.diagnostics)
        if (d.severity == score::Severity::warning)
            return io::format("the score it makes draws a warning at line %d (an importer "
                              "fault): %s",
                              d.pos.line, d.message.c_str());
    // The diagnostics have to be read before this, since the compiler is moved from here. A song
    // of exactly kMaxBlockLength bytes still passes.
    score::Song song = score::take_song(std::move(c));
    if (song.length() > formats::kMaxBlockLength)
        return io::format("its score compiles to %d bytes, more than a song's %d: leave parts "
                          "out with --drop",
                          song.length(), formats::kMaxBlockLength);
    return std::nullopt;
}

} // namespace midi_import
