/*
 * Turns the arguments into one run: outcome picks export or build from the parsed settings, and
 * run hands its result to io::report for the status.
 */
#include "soundtrack/soundtrack.h"

#include "soundtrack/build.h"
#include "soundtrack/export.h"
#include "soundtrack/options.h"

namespace soundtrack {

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "soundtrack", out, err);
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    // Asked before parsing, so --help answers even beside arguments the parser would refuse.
    if (auto text = info_text(args)) {
        out << *text;
        return io::kSuccess;
    }
    auto settings = read_command_line(args);
    if (!settings) return settings.refusal();
    if (settings->command == Command::export_music) return export_music(*settings, out, err);
    return build_music(*settings, out, err);
}

} // namespace soundtrack
