#include "soundtrack/soundtrack.h"

#include "soundtrack/build.h"
#include "soundtrack/export.h"
#include "soundtrack/import.h"
#include "soundtrack/options.h"
#include "soundtrack/play.h"
#include "soundtrack/undo.h"

namespace soundtrack {

namespace {

// The run once the command line holds neither a request nor a fault.
io::Outcome command_run(Settings& s, const io::CommandLine& line, std::ostream& out,
                        std::ostream& err) {
    if (auto checked = check_command_line(line, s); !checked) return checked.refusal();
    if (s.command == Command::export_music) return export_music(s, out, err);
    if (s.command == Command::undo) return undo_build(s, out, err);
    if (s.command == Command::build) return build_music(s, out, err);
    if (s.command == Command::import_midi) return import_midi(s, out, err);
    return play_music(s, out, err);
}

} // namespace

// Every option at most once, an unknown one refused; without any argument, the help.
const io::Program& program() {
    static const io::Program p{program_doc,
                               {{io::Operands::hyphen_unknown, io::Repeats::refused}},
                               io::with_settings<Settings>(option_rows(), command_run)};
    return p;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "soundtrack", out, err);
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::run_program(program(), args, out, err);
}

} // namespace soundtrack
