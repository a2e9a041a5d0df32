/*
 * Takes a program from its arguments to its exit status. run_program answers in a fixed order: a
 * run without arguments, a request for information, a fault, and only then the program's own run.
 * program_main gives it the two descriptor streams and turns its outcome into a status.
 */
#include "io/program_main.h"

#include "io/cli.h"
#include "io/standard_output.h"
#include "io/text_format.h"

#include <unistd.h>
#include <vector>

namespace io {

namespace {

InfoRequest info_asked(const CommandLine& line, InfoOrder order) {
    return order == InfoOrder::before_fault ? line.info_before_fault() : line.info;
}

// A fault in the toolkit's words on standard error, unless the program keeps its own text
// for an unknown option.
Refusal refusal_of_fault(const CommandLineFault& fault, const ProgramDoc& doc,
                         const CommandLineRules& rules, std::ostream& err) {
    if (fault.fault == Fault::unknown && rules.unknown != nullptr) {
        err << unknown_hint(doc, fault.word);
        return refusal(Cause::command_line, format(rules.unknown, fault.word.c_str()));
    }
    // A value that option_number does read, such as one refused for its range, falls through to
    // the shared refusal.
    if (fault.fault == Fault::bad_value && rules.invalid_number != nullptr &&
        doc.options[fault.row].kind == ValueKind::number && !option_number(fault.value)) {
        err << fault_text(fault, doc);
        return refusal(Cause::command_line,
                       format(rules.invalid_number, fault.value.c_str(), fault.word.c_str()));
    }
    return refusal_of(fault, doc);
}

} // namespace

Outcome run_program(const Program& program, std::span<const std::string> args, std::ostream& out,
                    std::ostream& err) {
    const ProgramDoc& doc = program.doc();
    const CommandLineRules& rules = program.rules;
    if (args.empty()) {
        out << (rules.no_arguments.empty() ? help_text(doc) : std::string(rules.no_arguments));
        return kSuccess;
    }
    CommandLine line = read_command_line(args, doc, rules.grammar);
    if (auto text = info_text(info_asked(line, rules.info), doc.name, help_text(doc))) {
        out << *text;
        return kSuccess;
    }
    // An ignored fault is only passed over here, not cleared: the program's run still sees it in
    // line.fault.
    bool ignored =
        rules.missing_value_ignored && line.fault && line.fault->fault == Fault::missing_value;
    if (line.fault && !ignored) return refusal_of_fault(*line.fault, doc, rules, err);
    return program.run(line, out, err);
}

int program_main(int argc, char** argv, const Program& program) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string_view name = program.doc().name;
    StandardOutput out;
    StandardOutput err(STDERR_FILENO);
    int status = report(run_program(program, args, out, err), name, out, err);
    // finish comes after report, so that it also covers what report wrote to out; err is flushed
    // last because finish may add a message to it.
    status = out.finish(status, name, err);
    err.flush();
    return status;
}

} // namespace io
